# The behaviour tests that cannot pass against the Windows program under
# Wine, each with the Wine behaviour that prevents it. One row per test or
# pattern: "Suite.Test|reason". Every test not named here must pass.
set(KAVLIN_WINE_UNSUPPORTED
)
