# Writes one flavour's settings unit: every value as a string literal of hex escapes, so any
# bytes survive, and the bridge script with the panel domain written in.
#   cmake -DVALUES=values.cmake -DBRIDGE=bridge.js -DOUTPUT=settings.cpp -P generate_settings.cmake
include(${VALUES})
file(READ ${BRIDGE} bridge)
string(REPLACE "@TALVO_PANEL_DOMAIN@" "${V_PANEL_DOMAIN}" bridge "${bridge}")

function(literal out value)
  string(HEX "${value}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  # Long values are split into adjacent literals of 32 bytes, which the compiler joins.
  string(REGEX REPLACE "((\\\\x[0-9a-f][0-9a-f]){32})" "\\1\"\n    \"" escaped "${escaped}")
  set(${out} "\"${escaped}\"" PARENT_SCOPE)
endfunction()

set(body "// Generated: the build settings of one flavour of the program.\n#include \"config/settings.h\"\n\nnamespace config {\nnamespace {\n")
set(names PANEL_DOMAIN PANEL_HOST PANEL_URL MAKER UPDATE_PUBKEY LOCALE_DIR)
set(symbols PanelDomain PanelHost PanelUrl Maker UpdatePubkey LocaleDir)
foreach(key symbol IN ZIP_LISTS names symbols)
  literal(lit "${V_${key}}")
  string(APPEND body "constexpr char k${symbol}Bytes[] = ${lit};\n")
  string(APPEND tail "const std::string_view k${symbol}{k${symbol}Bytes, sizeof k${symbol}Bytes - 1};\n")
endforeach()
# One pattern a line: a CMake list cannot hold a line break, and neither can a URL pattern.
string(REPLACE ";" "\n" allow "${V_NAVIGATION_ALLOW}")
literal(lit "${allow}")
string(APPEND body "constexpr char kNavigationAllowBytes[] = ${lit};\n")
string(APPEND tail "const std::string_view kNavigationAllow{kNavigationAllowBytes, sizeof kNavigationAllowBytes - 1};\n")
if(V_DEVTOOLS)
  string(APPEND tail "const bool kDevtools = true;\n")
else()
  string(APPEND tail "const bool kDevtools = false;\n")
endif()
# Checked to be decimal digits that fit when the flavour was configured.
string(APPEND tail "const std::int64_t kBuildTime = ${V_BUILD_TIME};\n")
literal(lit "${bridge}")
string(APPEND body "constexpr char kBridgeScriptBytes[] = ${lit};\n")
string(APPEND tail "const std::string_view kBridgeScript{kBridgeScriptBytes, sizeof kBridgeScriptBytes - 1};\n")
string(APPEND body "}  // namespace\n\n${tail}\n}  // namespace config\n")
file(WRITE ${OUTPUT} "${body}")
