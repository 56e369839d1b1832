# Sourced by the scripts that run Wine: quiet, no Mono or Gecko install prompts, and a UTF-8
# Unix locale, without which Wine cannot give non-ASCII file names (a Hangul profile or
# data folder) to the Unix file system.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
  export LC_ALL=C.UTF-8
fi
