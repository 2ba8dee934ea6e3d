// The device approval page: plain HTML and one stylesheet, no script. Every
// text that came from outside is escaped.
#pragma once

#include <string>
#include <string_view>

#include "state.h"

namespace devserver {

// The form that asks for the user code; `typed` is shown back with a notice
// when it was not a valid code.
std::string codeEntryPage(std::string_view typed);
// The user code, the host that asked, the expiry, and Allow / Deny.
std::string confirmPage(const PageGrant& grant, Millis now);
std::string decidedPage(bool allowed, std::string_view userCode);
// Unknown, used or expired code.
std::string unknownCodePage();
// A form post without a valid page token, or from another site.
std::string staleFormPage();
std::string stylesheet();

}  // namespace devserver
