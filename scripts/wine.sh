# Sourced by the scripts that start Windows programs: finds Wine, the one
# place that knows where Debian puts it. Sets WINE (empty when Wine is not
# installed) and WINESERVER.
WINE=
for w in wine64 /usr/lib/wine/wine64 wine; do
  if command -v "$w" >/dev/null 2>&1; then
    WINE=$(command -v "$w")
    break
  fi
done
WINESERVER=
if [ -n "$WINE" ]; then
  WINESERVER=$(dirname "$WINE")/wineserver
  [ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver || echo wineserver)
fi
