# talvo_embed_text(OUT_VAR INPUT SYMBOL): writes a .cpp holding the file's bytes as
# `extern const std::string_view SYMBOL` (namespace-qualified names allowed).
function(talvo_embed_text out_var input symbol)
  get_filename_component(name ${input} NAME)
  string(MAKE_C_IDENTIFIER "${symbol}" ident)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${ident}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedScript.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/EmbedScript.cmake
    COMMENT "Embedding ${name}")
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
