// Windows platform layer. Filled in by the Windows port.
