# The behaviour tests that cannot pass against the Windows program under
# Wine, each with the Wine behaviour that prevents it. One row per test or
# pattern: "Suite.Test|reason". Every test not named here must pass.
set(KAVLIN_WINE_UNSUPPORTED
  "LoginPtyTest.*|Wine gives a program on a Unix terminal its own console emulation: no termios echo modes to watch, and the prompt is not written to the terminal the test reads"
)
