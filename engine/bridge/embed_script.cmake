# Writes the page provider script into a C++ source as one string, so the program carries it whole.
# Run as: cmake -DINPUT=provider.js -DOUTPUT=provider_script.cpp -P embed_script.cmake
file(READ "${INPUT}" script)
string(FIND "${script}" ")corvan_script\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's end marker")
endif()
file(WRITE "${OUTPUT}.tmp" "// Made from engine/bridge/provider.js at build time; edit that file.\n"
  "#include \"engine/bridge/provider_script.h\"\n\n"
  "namespace engine {\n\n"
  "std::string_view provider_script_source() {\n"
  "  return R\"corvan_script(${script})corvan_script\";\n"
  "}\n\n"
  "}  // namespace engine\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
