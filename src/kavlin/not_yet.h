#pragma once
// Temporary: handlers whose subsystems are still being built.
#define KAVLIN_NOT_YET(what) ::kavlin::Error(what " is not available in this build yet")
