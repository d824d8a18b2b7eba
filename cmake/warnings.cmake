# Every target of the project builds with warnings as errors.
# -Wpedantic is left out: it rejects %m, which the appliance's log formats use throughout.
add_compile_options(-Wall -Wextra -Wshadow -Wformat=2 -Wnull-dereference -Werror)
# Modules name themselves in log lines and error records by their file name.
function(brimbox_name_modules)
  foreach(src IN LISTS ARGN)
    get_filename_component(module "${src}" NAME_WE)
    set_property(SOURCE "${src}" APPEND PROPERTY COMPILE_DEFINITIONS "SLIB_MODULE=\"${module}\"")
  endforeach()
endfunction()
