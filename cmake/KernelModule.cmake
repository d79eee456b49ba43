# vumo_kernel_module(<target> <output-name> <sources...>)
# Builds a loadable module for the emulated kernel: freestanding C++ without the
# standard library, small stack frames, and a modpost-like check that it imports
# nothing but what the kernel exports.
#
# Besides, scripts/modcheck.sh refuses what Linux 4.4 on the target would not run or
# link: global constructors, 64-bit division and floating-point helpers. It runs on
# the module itself (the target build; the host build without sanitizers, whose
# instrumentation adds constructors of its own), and in a host build also on the
# module's sources compiled for the target by the ARM cross compiler when there is
# one, since only there does a 64-bit division need a helper.
#
# vumo_module_object(<target> <sources...>) builds the same object without the
# checks (for tests of the checks themselves).
#
# vumo_freestanding_object(<target> <sources...>) compiles driver sources as the
# module does, into an object library a host test or fuzz target links against its
# fakes: the unit tests and fuzzers see the code exactly as it runs in the module.
#
# vumo_kernel_types(<target>) lets hosted code (a test or fuzz target that calls
# the module's functions or fakes the kernel's) include our kernel headers by
# quoted names only, so that the C library's own <linux/...> stay its own.

# The module's compile flags; the kernel is built without floating point, so a module
# that uses it must not compile.
set(VUMO_MODULE_FLAGS
  -ffreestanding -nostdinc -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-stack-protector -fno-asynchronous-unwind-tables -fvisibility=hidden
  -mgeneral-regs-only -Wframe-larger-than=1024 -Wformat -Werror)

# The module's flags and headers, for every target whose sources are module code.
function(vumo_freestanding target)
  target_include_directories(${target} PRIVATE
    ${PROJECT_SOURCE_DIR}/kernel/include ${PROJECT_SOURCE_DIR}/kernel/include/uapi)
  target_compile_options(${target} PRIVATE ${VUMO_MODULE_FLAGS})
endfunction()

function(vumo_module_object target)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "")
  vumo_freestanding(${target})
  target_link_options(${target} PRIVATE -nostdlib)
endfunction()

function(vumo_freestanding_object target)
  add_library(${target} OBJECT ${ARGN})
  vumo_freestanding(${target})
endfunction()

function(vumo_kernel_types target)
  target_compile_options(${target} PRIVATE
    "-iquote${PROJECT_SOURCE_DIR}/kernel/include" "-iquote${PROJECT_SOURCE_DIR}/kernel/include/uapi")
endfunction()

function(vumo_kernel_module target output)
  vumo_module_object(${target} ${ARGN})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  add_dependencies(${target} vkernel)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/modpost.sh $<TARGET_FILE:${target}> $<TARGET_FILE:vkernel> ${CMAKE_NM}
    COMMENT "modpost ${output}")
  if(NOT VUMO_SANITIZE)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/modcheck.sh ${CMAKE_NM} ${CMAKE_READELF} $<TARGET_FILE:${target}>
      COMMENT "modcheck ${output}")
  endif()
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    vumo_target_objects_check(${target} ${ARGN})
  endif()
endfunction()

# The module's sources compiled for the target (armv7, the module flags), checked by
# modcheck.sh; the module's build depends on it. Without the cross compiler: a warning.
find_program(VUMO_ARM_CXX arm-linux-gnueabihf-g++)
find_program(VUMO_ARM_NM arm-linux-gnueabihf-nm)
find_program(VUMO_ARM_READELF arm-linux-gnueabihf-readelf)
# vumo_target_objects(<out-var> <name> <sources...>): custom commands that compile the
# sources for the target into <build>/<name>.target/; the object paths in <out-var>.
function(vumo_target_objects out name)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.target)
  set(objects)
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(stem ${src} NAME_WE)
    set(obj ${dir}/${stem}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${VUMO_ARM_CXX} -std=gnu++20 -O2 -fPIC ${VUMO_MODULE_FLAGS}
        -I${PROJECT_SOURCE_DIR}/kernel/include -I${PROJECT_SOURCE_DIR}/kernel/include/uapi
        -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs} DEPFILE ${obj}.d
      COMMENT "target object ${name}/${stem}.o" VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

function(vumo_target_objects_check target)
  if(NOT VUMO_ARM_CXX OR NOT VUMO_ARM_NM OR NOT VUMO_ARM_READELF)
    message(WARNING "no arm-linux-gnueabihf-g++: ${target} is not checked for what the target's kernel refuses")
    return()
  endif()
  vumo_target_objects(objects ${target} ${ARGN})
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.target/checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/modcheck.sh ${VUMO_ARM_NM} ${VUMO_ARM_READELF} ${objects}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${objects} ${PROJECT_SOURCE_DIR}/scripts/modcheck.sh
    COMMENT "modcheck ${target} (target objects)" VERBATIM)
  add_custom_target(${target}_target_check DEPENDS ${stamp})
  add_dependencies(${target} ${target}_target_check)
endfunction()
