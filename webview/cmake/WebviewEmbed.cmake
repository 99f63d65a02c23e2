# webview_embed_assets(<target> DIR <folder>
#                      [NAMESPACE <ns>] [FUNCTION <name>] [HEADER <file.hpp>]
#                      [EXCLUDE <glob>...] [DEPENDS <target-or-file>...])
#
# Builds the static library <target> holding every file of <folder> (the web UI's build
# output) as a brotli-compressed asset table with the script hashes for the security policy.
# The table is reached through `const rure::webview::AssetTable& <ns>::<name>()` declared in
# the generated header <file.hpp> (default: <target>.hpp; function default: embedded_assets).
# EXCLUDE globs match paths relative to <folder> ("assets/mock-*.js"). The folder is read
# when the build runs, so it may be produced by a target named in DEPENDS.
function(webview_embed_assets target)
  cmake_parse_arguments(ARG "" "DIR;NAMESPACE;FUNCTION;HEADER" "EXCLUDE;DEPENDS" ${ARGN})
  if(NOT ARG_DIR)
    message(FATAL_ERROR "webview_embed_assets(${target}): DIR is required")
  endif()
  if(NOT ARG_FUNCTION)
    set(ARG_FUNCTION embedded_assets)
  endif()
  if(NOT ARG_HEADER)
    set(ARG_HEADER ${target}.hpp)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}-generated)
  set(cpp ${out}/${target}.cpp)
  set(hpp ${out}/include/${ARG_HEADER})
  set(excludes)
  foreach(glob IN LISTS ARG_EXCLUDE)
    list(APPEND excludes --exclude ${glob})
  endforeach()
  add_custom_target(${target}-generate
    COMMAND webview-embed-assets --dir ${ARG_DIR} --cpp ${cpp} --hpp ${hpp}
            --header-name ${ARG_HEADER} --namespace "${ARG_NAMESPACE}" --function ${ARG_FUNCTION}
            ${excludes}
    BYPRODUCTS ${cpp} ${hpp}
    DEPENDS webview-embed-assets ${ARG_DEPENDS}
    COMMENT "Embedding the web assets of ${ARG_DIR}"
    VERBATIM)
  add_library(${target} STATIC ${cpp})
  add_dependencies(${target} ${target}-generate)
  target_include_directories(${target} PUBLIC ${out}/include)
  target_link_libraries(${target} PUBLIC webview)
endfunction()
