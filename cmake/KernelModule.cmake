# vumo_kernel_module(<target> <output-name> <sources...>)
# Builds a loadable module for the emulated kernel: freestanding C++ without the
# standard library, small stack frames, and a modpost-like check that it imports
# nothing but what the kernel exports.
#
# vumo_module_object(<target> <sources...>) builds the same object without the
# check (for tests of the check itself).
function(vumo_module_object target)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "")
  target_include_directories(${target} PRIVATE
    ${PROJECT_SOURCE_DIR}/kernel/include ${PROJECT_SOURCE_DIR}/kernel/include/uapi)
  target_compile_options(${target} PRIVATE
    -ffreestanding -nostdinc -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-stack-protector -fno-asynchronous-unwind-tables -fvisibility=hidden
    -Wframe-larger-than=1024 -Wformat -Werror)
  # The ARM kernel is built without floating point: a module that uses it must not compile.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    target_compile_options(${target} PRIVATE -mgeneral-regs-only)
  endif()
  target_link_options(${target} PRIVATE -nostdlib)
endfunction()

function(vumo_kernel_module target output)
  vumo_module_object(${target} ${ARGN})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  add_dependencies(${target} vkernel)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/modpost.sh $<TARGET_FILE:${target}> $<TARGET_FILE:vkernel> ${CMAKE_NM}
    COMMENT "modpost ${output}")
endfunction()
