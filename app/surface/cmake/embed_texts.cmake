# Writes OUTPUT, a C++ source holding the UI text documents EN and DE as they are, for the
# native string tables: cmake -DEN=… -DDE=… -DOUTPUT=… -P embed_texts.cmake
file(READ ${EN} english)
file(READ ${DE} german)
foreach(doc IN ITEMS english german)
  string(FIND "${${doc}}" ")rure_texts\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "a text document holds the raw-string delimiter )rure_texts\"")
  endif()
endforeach()
file(WRITE ${OUTPUT}.tmp
  "// Generated from texts/en.json and texts/de.json at build time; do not edit.\n"
  "#include \"embedded_texts.hpp\"\n\n"
  "namespace rure::app::surface::text::detail {\n\n"
  "const std::string_view kEnglishDocument = R\"rure_texts(${english})rure_texts\";\n\n"
  "const std::string_view kGermanDocument = R\"rure_texts(${german})rure_texts\";\n\n"
  "}  // namespace rure::app::surface::text::detail\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
