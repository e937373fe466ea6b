# Assembling and signing the application bundle in the build tree:
# Ferrowin.app/Contents/{MacOS,Helpers,Resources}. Helpers register with ferrowin_bundle_helper,
# the application with ferrowin_bundle_main; after every target exists, the root calls
# ferrowin_assemble_bundles(), which runs the signer whenever one of them changes. The signing
# key is made by the signer per build tree under <tree>/signing and never leaves it.

# Only the sanitized test tree lets test programs launch the helpers; the run tree never does.
option(FERROWIN_TEST_PARENTS "Name the test parent programs as allowed parents in the proofs"
  ${FERROWIN_SANITIZE})

# ferrowin_bundle_helper(TARGET ROLE): ROLE is worker, thumbnail, archive or
# archiveRunner. Every launch hashes the helper's whole file and relocates it: GNU ld packs its
# relative relocations (lld 14 cannot mark them for glibc), and unused sections are dropped. The
# loader looks each symbol up through the libraries in the order they are needed, from the
# executable on, and libstdc++ and simdjson bind thousands of their own symbols at start: needed
# first, each is found among the first objects tried instead of after a dozen. libm and libc
# define symbols twice: the pair keeps its order, so every symbol binds where it did. A library
# no symbol binds to is not needed at all. ICU is never linked: Text loads it at first use, and a
# helper maps it at its start only if a system library it uses needs it.
function(ferrowin_bundle_helper target role)
  set_property(GLOBAL APPEND PROPERTY FERROWIN_BUNDLE_HELPERS "${role}=${target}")
  set(first -lstdc++,-lsimdjson,-lm,-lc)
  target_link_options(${target} PRIVATE -fuse-ld=bfd -Wl,-O1 -Wl,--gc-sections
    -Wl,-z,pack-relative-relocs -Wl,--as-needed
    "LINKER:--push-state,--no-as-needed,${first},--pop-state")
endfunction()

# ferrowin_bundle_main(TARGET): the application executable, Contents/MacOS/Ferrowin.
function(ferrowin_bundle_main target)
  set_property(GLOBAL PROPERTY FERROWIN_BUNDLE_MAIN ${target})
endfunction()

# ferrowin_test_parent(TARGET): a test program the test tree's proofs name as a parent. Like the
# bundle's own executables it is linked without debug sections: its helpers hash it at every
# launch.
function(ferrowin_test_parent target)
  target_link_options(${target} PRIVATE -Wl,--strip-debug)
  if(FERROWIN_TEST_PARENTS)
    set_property(GLOBAL APPEND PROPERTY FERROWIN_TEST_PARENTS ${target})
  endif()
endfunction()

# ferrowin_signed_bundle(NAME BUNDLE DIR KEYS DIR [PARENTS TARGET…] [HELPERS ROLE=TARGET…]
# [WITH_MAIN]): one signed bundle of every registered helper, or of the HELPERS given; PARENTS
# are further executables allowed to launch them.
function(ferrowin_signed_bundle name)
  cmake_parse_arguments(ARG "WITH_MAIN" "BUNDLE;KEYS" "PARENTS;HELPERS" ${ARGN})
  get_property(helpers GLOBAL PROPERTY FERROWIN_BUNDLE_HELPERS)
  if(ARG_HELPERS)
    set(helpers ${ARG_HELPERS})
  endif()
  set(arguments --bundle ${ARG_BUNDLE} --keys ${ARG_KEYS})
  if(CMAKE_OBJCOPY)
    list(APPEND arguments --objcopy ${CMAKE_OBJCOPY})
  endif()
  set(depends ferrowin-sign)
  foreach(entry IN LISTS helpers)
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 role)
    list(GET pair 1 target)
    list(APPEND arguments --helper ${role}=$<TARGET_FILE:${target}>)
    list(APPEND depends ${target})
  endforeach()
  get_property(main GLOBAL PROPERTY FERROWIN_BUNDLE_MAIN)
  if(ARG_WITH_MAIN AND main)
    list(APPEND arguments --main $<TARGET_FILE:${main}>)
    list(APPEND depends ${main})
  endif()
  foreach(parent IN LISTS ARG_PARENTS)
    list(APPEND arguments --parent $<TARGET_FILE:${parent}>)
    list(APPEND depends ${parent})
  endforeach()
  if(TARGET FerrowinCoreResources)
    list(APPEND depends FerrowinCoreResources)
  endif()
  set(stamp ${CMAKE_BINARY_DIR}/${name}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ferrowin-sign ${arguments}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${depends}
    COMMENT "Assembling and signing ${ARG_BUNDLE}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${stamp})
endfunction()

# The test tree's bundle names only the test programs as parents; the application tests sign a
# bundle of their own with the application, and the run tree's bundle names the application.
function(ferrowin_assemble_bundles)
  get_property(test_parents GLOBAL PROPERTY FERROWIN_TEST_PARENTS)
  if(test_parents)
    ferrowin_signed_bundle(FerrowinBundle
      BUNDLE ${PROJECT_BINARY_DIR}/Ferrowin.app KEYS ${PROJECT_BINARY_DIR}/signing
      PARENTS ${test_parents})
  else()
    ferrowin_signed_bundle(FerrowinBundle WITH_MAIN
      BUNDLE ${PROJECT_BINARY_DIR}/Ferrowin.app KEYS ${PROJECT_BINARY_DIR}/signing)
  endif()
endfunction()
