if(QL_SANITIZE)
  add_compile_options(-fsanitize=${QL_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QL_SANITIZE})
endif()
