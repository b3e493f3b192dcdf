# Makes the installer: installs the build into a fresh staging folder, stripped, lists its files
# for tolvane.nsi, which installs and uninstalls exactly those, and runs NSIS on it.
#   cmake -DBUILD=... -DSTAGE=... -DSCRIPT=tolvane.nsi -DVERSION=... -DMAKENSIS=... -DSETUP=...
#         -P installer.cmake
cmake_minimum_required(VERSION 3.21)
if(NOT MAKENSIS)
    message(FATAL_ERROR "makensis not found: install Debian's nsis")
endif()

# A file left from an earlier build would otherwise be installed, and listed, as well.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${STAGE}/Tolvane --strip
    COMMAND_ERROR_IS_FATAL ANY)

# Each file in its folder on install; on uninstall the files, then each folder, removed only when
# empty, so that nothing the installer did not put there goes with it.
file(GLOB_RECURSE files RELATIVE ${STAGE}/Tolvane LIST_DIRECTORIES false ${STAGE}/Tolvane/*)
list(SORT files)
set(install "")
set(uninstall "")
set(folders "")
set(rmdirs "")
set(current "-")
set(bytes 0)
foreach(file ${files})
    get_filename_component(folder ${file} DIRECTORY)
    string(REPLACE "/" "\\" windows_file "$INSTDIR/${file}")
    string(REPLACE "/" "\\" windows_folder "$INSTDIR/${folder}")
    string(REGEX REPLACE "\\\\$" "" windows_folder "${windows_folder}")
    if(NOT folder STREQUAL current)
        set(current "${folder}")
        string(APPEND install "SetOutPath \"${windows_folder}\"\n")
        if(folder AND NOT folder IN_LIST folders)
            list(APPEND folders "${folder}")
            string(APPEND rmdirs "RMDir \"${windows_folder}\"\n")
        endif()
    endif()
    string(APPEND install "File \"${STAGE}/Tolvane/${file}\"\n")
    string(APPEND uninstall "Delete \"${windows_file}\"\n")
    file(SIZE ${STAGE}/Tolvane/${file} size)
    math(EXPR bytes "${bytes} + ${size}")
endforeach()
file(WRITE ${STAGE}/install.nsh "${install}")
file(WRITE ${STAGE}/uninstall.nsh "${uninstall}${rmdirs}")
# What Programs and Features shows, in KiB.
math(EXPR kib "(${bytes} + 1023) / 1024")

execute_process(COMMAND ${MAKENSIS} -V2 -DVERSION=${VERSION} -DSTAGE=${STAGE}
    -DESTIMATED_SIZE=${kib} -DOUTFILE=${SETUP} ${SCRIPT}
    COMMAND_ERROR_IS_FATAL ANY)
