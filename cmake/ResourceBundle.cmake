# Stages the KolvaneCommands resource bundle beside the built executables and
# bakes the SHA-256 digest of the shipped API script into the module.
set(KOLVANE_RESOURCES_DIR ${CMAKE_SOURCE_DIR}/Packages/KolvaneCommands/resources)
set(KOLVANE_BUNDLE_NAME_ON_DISK KolvaneCommands_KolvaneCommands.bundle)
set(KOLVANE_STAGED_BUNDLE ${CMAKE_BINARY_DIR}/bin/${KOLVANE_BUNDLE_NAME_ON_DISK})

# The digest is computed at configure time; editing the script reconfigures.
set(kolvane_api_script ${KOLVANE_RESOURCES_DIR}/api/index.js)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kolvane_api_script})
file(SHA256 ${kolvane_api_script} KOLVANE_API_SHA)
configure_file(${CMAKE_SOURCE_DIR}/cmake/KolvaneAPISha.hpp.in
    ${CMAKE_BINARY_DIR}/generated/KolvaneCommands/KolvaneAPISha.hpp @ONLY)

file(GLOB_RECURSE kolvane_resource_files CONFIGURE_DEPENDS ${KOLVANE_RESOURCES_DIR}/api/* ${KOLVANE_RESOURCES_DIR}/templates/*)
set(kolvane_stamp ${CMAKE_BINARY_DIR}/resource-bundle.stamp)
add_custom_command(
    OUTPUT ${kolvane_stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${KOLVANE_STAGED_BUNDLE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KOLVANE_STAGED_BUNDLE}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${KOLVANE_RESOURCES_DIR}/api ${KOLVANE_STAGED_BUNDLE}/api
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${KOLVANE_RESOURCES_DIR}/templates ${KOLVANE_STAGED_BUNDLE}/templates
    COMMAND ${CMAKE_COMMAND} -E touch ${kolvane_stamp}
    DEPENDS ${kolvane_resource_files}
    COMMENT "Staging ${KOLVANE_BUNDLE_NAME_ON_DISK}")
add_custom_target(KolvaneResourceBundle ALL DEPENDS ${kolvane_stamp})

install(DIRECTORY ${KOLVANE_RESOURCES_DIR}/api ${KOLVANE_RESOURCES_DIR}/templates
    DESTINATION share/kolvane/${KOLVANE_BUNDLE_NAME_ON_DISK})
