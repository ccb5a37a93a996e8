# Run by cpack's External generator once it has staged the Windows files: makes the per-machine
# Windows Installer package of exactly those files, whatever their layout, with wixl, then adds
# what wixl cannot write (the setup helper's custom actions and their places in the sequence)
# with msibuild, and leaves nothing in it that differs from one build of the commit to the next.
#
# What it installs, for every user of the machine:
# - the staged files into Caddelow under Program Files (the manager's folder), one component
#   each, so that repair and removal touch only these files, never the manager's;
# - a Start-menu entry, the Add/Remove Programs entry's icon, and the logon start: the value
#   CaddelowNotifier under HKLM\Software\Microsoft\Windows\CurrentVersion\Run, one value that
#   starts the notifier at every user's logon and that the uninstall removes (a link in each
#   profile's Startup folder is something no uninstall can take away, and the notifier makes
#   none when this value starts it).
# Before any file is changed (install, upgrade, removal) the setup helper asks the running
# notifiers of this install to close, every session it can reach; a second run of it then
# fails the install when the installed exe is still in use, before anything changed (exit code
# 1603), instead of leaving a file to be replaced at a restart. The old version of a major
# upgrade is removed inside the transaction, so a failure after it is rolled back. After an
# upgrade the notifier is started again for the user who ran it, through the desktop's shell;
# the system account (a silent deployment) starts none, the next logon does.
include(${CMAKE_CURRENT_LIST_DIR}/sign.cmake)

function(caddelow_run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed (${result}): ${output}")
    endif()
endfunction()

# The staged tree: the folder of the staged notifier.
file(GLOB_RECURSE staged_notifier ${CPACK_TEMPORARY_DIRECTORY}/*/CaddelowNotifier.exe
    ${CPACK_TEMPORARY_DIRECTORY}/CaddelowNotifier.exe)
list(LENGTH staged_notifier count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "Not one staged CaddelowNotifier.exe in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
get_filename_component(root ${staged_notifier} DIRECTORY)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
list(SORT files)

set(upgrade_code ${CPACK_CADDELOW_MSI_UPGRADE_CODE})
set(version ${CPACK_PACKAGE_VERSION})
# A new product code for each version (a major upgrade each time), and a package code for each
# commit: derived, so that a rebuild of the commit gives the same codes.
string(UUID product_code NAMESPACE ${upgrade_code} NAME "product ${version}" TYPE SHA1 UPPER)
string(UUID package_code NAMESPACE ${upgrade_code}
    NAME "package ${version} ${CPACK_CADDELOW_SOURCE_COMMIT} ${CPACK_CADDELOW_SOURCE_DATE_EPOCH}"
    TYPE SHA1 UPPER)

# Identifiers from the path, the same in every build and every version: a component keeps its
# code as long as its file keeps its place.
function(caddelow_msi_id prefix path out)
    string(MD5 hash "${path}")
    string(SUBSTRING ${hash} 0 20 hash)
    set(${out} ${prefix}${hash} PARENT_SCOPE)
endfunction()
function(caddelow_xml text out)
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE "\"" "&quot;" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The folders below the install folder, then their files, as nested Directory elements.
set(directories "")
foreach(file ${files})
    get_filename_component(dir ${file} DIRECTORY)
    while(dir)
        list(APPEND directories ${dir})
        get_filename_component(dir ${dir} DIRECTORY)
    endwhile()
endforeach()
list(REMOVE_DUPLICATES directories)
list(SORT directories)
set(component_refs "")
function(caddelow_directory_xml dir indent out)
    set(xml "")
    foreach(file ${files})
        get_filename_component(file_dir "${file}" DIRECTORY)
        if(NOT file_dir STREQUAL dir)
            continue()
        endif()
        get_filename_component(name ${file} NAME)
        caddelow_msi_id(c "component ${file}" component_id)
        if(file STREQUAL "CaddelowNotifier.exe")
            set(file_id NotifierExe)
        else()
            caddelow_msi_id(f "file ${file}" file_id)
        endif()
        string(UUID guid NAMESPACE ${upgrade_code} NAME "component ${file}" TYPE SHA1 UPPER)
        caddelow_xml("${name}" name_xml)
        caddelow_xml("${file}" source_xml)
        string(APPEND xml "${indent}<Component Id=\"${component_id}\" Guid=\"${guid}\" Win64=\"yes\">\n"
            "${indent}  <File Id=\"${file_id}\" Name=\"${name_xml}\" Source=\"${source_xml}\" KeyPath=\"yes\"/>\n"
            "${indent}</Component>\n")
        set_property(GLOBAL APPEND PROPERTY caddelow_components ${component_id})
    endforeach()
    foreach(sub ${directories})
        get_filename_component(parent "${sub}" DIRECTORY)
        if(NOT parent STREQUAL dir)
            continue()
        endif()
        get_filename_component(name ${sub} NAME)
        caddelow_msi_id(d "directory ${sub}" dir_id)
        caddelow_xml("${name}" name_xml)
        caddelow_directory_xml("${sub}" "${indent}  " inner)
        string(APPEND xml "${indent}<Directory Id=\"${dir_id}\" Name=\"${name_xml}\">\n${inner}"
            "${indent}</Directory>\n")
    endforeach()
    set(${out} "${xml}" PARENT_SCOPE)
endfunction()
caddelow_directory_xml("" "          " install_folder_xml)
get_property(components GLOBAL PROPERTY caddelow_components)
set(component_refs "")
foreach(component ${components})
    string(APPEND component_refs "      <ComponentRef Id=\"${component}\"/>\n")
endforeach()

string(UUID logon_guid NAMESPACE ${upgrade_code} NAME "logon start" TYPE SHA1 UPPER)
string(UUID menu_guid NAMESPACE ${upgrade_code} NAME "start menu entry" TYPE SHA1 UPPER)
set(run_key "Software\\Microsoft\\Windows\\CurrentVersion\\Run")
set(nsis_key "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}")
set(wxs ${CPACK_TOPLEVEL_DIRECTORY}/notifier.wxs)
file(WRITE ${wxs} [=[<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="@product_code@" Name="Caddelow Notifier" Language="1033" Version="@version@"
           Manufacturer="@CPACK_PACKAGE_VENDOR@" UpgradeCode="@upgrade_code@">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"
             Description="Caddelow Notifier @version@" Manufacturer="@CPACK_PACKAGE_VENDOR@"/>
    <Media Id="1" Cabinet="notifier.cab" EmbedCab="yes"/>
    <MajorUpgrade DowngradeErrorMessage="A newer Caddelow Notifier is already installed."/>
    <Icon Id="NotifierIcon" SourceFile="../notifier-icon.ico"/>
    <Property Id="ARPPRODUCTICON" Value="NotifierIcon"/>
    <Property Id="ARPNOMODIFY" Value="1"/>
    <!-- The NSIS installer's install: one or the other, never both over the same files. -->
    <Property Id="CADDELOW_NSIS_INSTALL">
      <RegistrySearch Id="NsisInstall" Root="HKLM" Key="@nsis_key@" Name="UninstallString"
                      Type="raw" Win64="yes"/>
    </Property>
    <Condition Message="Caddelow Notifier is installed by its setup program (Add/Remove Programs: Caddelow Notifier). Uninstall that first, then install this package.">Installed OR NOT CADDELOW_NSIS_INSTALL</Condition>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="Caddelow">
@install_folder_xml@          <Component Id="LogonStart" Guid="@logon_guid@" Win64="yes">
            <RegistryValue Root="HKLM" Key="@run_key@" Name="CaddelowNotifier" Type="string"
                           Value="&quot;[INSTALLDIR]CaddelowNotifier.exe&quot;" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
      <Directory Id="ProgramMenuFolder">
        <Component Id="StartMenuEntry" Guid="@menu_guid@" Win64="yes">
          <Shortcut Id="StartMenuEntry" Name="Caddelow Notifier"
                    Description="Caddelow Notifier — runs in the system tray"
                    Target="[INSTALLDIR]CaddelowNotifier.exe" WorkingDirectory="INSTALLDIR"/>
          <RegistryValue Root="HKLM" Key="Software\Caddelow\CaddelowNotifier" Name="StartMenuEntry"
                         Type="integer" Value="1" KeyPath="yes"/>
        </Component>
      </Directory>
    </Directory>
    <Feature Id="Notifier" Title="Caddelow Notifier" Level="1">
@component_refs@      <ComponentRef Id="LogonStart"/>
      <ComponentRef Id="StartMenuEntry"/>
    </Feature>
  </Product>
</Wix>
]=])
file(READ ${wxs} text)
string(CONFIGURE "${text}" text @ONLY)
file(WRITE ${wxs} "${text}")

# wixl writes the time of the build into the summary information (creation and last save): it
# runs at the build's date, held still. The package code it draws anew is replaced after.
set(msi ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi)
file(REMOVE ${msi})
set(frozen)
if(CPACK_CADDELOW_SOURCE_DATE_EPOCH)
    execute_process(COMMAND date -u -d @${CPACK_CADDELOW_SOURCE_DATE_EPOCH} "+%Y-%m-%d %H:%M:%S"
        OUTPUT_VARIABLE build_date OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "date cannot read the build's date ${CPACK_CADDELOW_SOURCE_DATE_EPOCH}")
    endif()
    # A date without "@" holds the clock still at it, in UTC whatever the machine's zone.
    set(frozen ${CMAKE_COMMAND} -E env TZ=UTC FAKETIME_DONT_FAKE_MONOTONIC=1
        "FAKETIME=${build_date}" LD_PRELOAD=${CPACK_CADDELOW_LIBFAKETIME})
endif()
# wixl takes its sources relative to the folder it runs in: the staged tree, the icon beside it.
file(COPY_FILE ${CPACK_CADDELOW_MSI_ICON} ${root}/../notifier-icon.ico)
caddelow_run(${CMAKE_COMMAND} -E chdir ${root} ${frozen} ${CPACK_CADDELOW_WIXL} -a x64 -o ${msi} ${wxs})

# The setup helper's custom actions, which wixl cannot write: its exe in the Binary table (type
# 2), run after InstallValidate and before InstallInitialize, so before the old version goes
# (RemoveExistingProducts, moved into the transaction) and before any file is touched: a failure
# there changes nothing, on Windows and under Wine alike (whose msi removes the old version at
# once, outside the transaction). They run as the account that runs the install: the system
# account of a deployment tool, an administrator's elevated msiexec; run unelevated, the close
# reaches only the user's own notifier, and the check then stops the install while another
# session's still runs. +64: the exit code ignored (close ends with 1 when it closed one).
set(tables ${CPACK_TOPLEVEL_DIRECTORY}/msi-tables)
file(REMOVE_RECURSE ${tables})
file(MAKE_DIRECTORY ${tables}/Binary)
file(COPY_FILE ${CPACK_CADDELOW_SETUP_HELPER} ${tables}/Binary/SetupHelper.ibd)
file(WRITE ${tables}/Binary.idt "Name\tData\ns72\tv0\nBinary\tName\nSetupHelper\tSetupHelper.ibd\n")
set(exe "\"[INSTALLDIR]CaddelowNotifier.exe\"")
set(queries
    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('CaddelowCloseNotifiers', 66, 'SetupHelper', 'close ${exe}')"
    # The second close finds none running; it ends with 3 when the exe is still in use (another
    # program holds it), and that fails the install before it changed anything: exit code 1603.
    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('CaddelowCheckNotifierFree', 2, 'SetupHelper', 'close ${exe}')"
    # Run as the user of the desktop through its shell; nothing happens without one.
    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('CaddelowStartNotifier', 66, 'SetupHelper', 'start ${exe}')"
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('CaddelowCloseNotifiers', '', 1401)"
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('CaddelowCheckNotifierFree', '', 1402)"
    "UPDATE `InstallExecuteSequence` SET `Sequence` = 1510 WHERE `Action` = 'RemoveExistingProducts'"
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('CaddelowStartNotifier', 'WIX_UPGRADE_DETECTED AND NOT REMOVE AND UserSID <> \"S-1-5-18\"', 6610)"
    # Add/Remove Programs: the publisher's and the program's names as the NSIS installer gives them.
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ARPCONTACT', '${CPACK_PACKAGE_VENDOR}')"
)
caddelow_run(${CMAKE_COMMAND} -E chdir ${tables} ${frozen} ${CPACK_CADDELOW_MSIBUILD} ${msi} -i Binary.idt)
foreach(query ${queries})
    caddelow_run(${frozen} ${CPACK_CADDELOW_MSIBUILD} ${msi} -q "${query}")
endforeach()
# The summary's template (platform and language) holds a semicolon, which a CMake list would split.
string(ASCII 59 semicolon)
execute_process(COMMAND ${frozen} ${CPACK_CADDELOW_MSIBUILD} ${msi} -s "Caddelow Notifier"
        "${CPACK_PACKAGE_VENDOR}" "x64${semicolon}1033" "{${package_code}}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "msibuild could not write the package's summary")
endif()

caddelow_sign(${msi})
set(CPACK_EXTERNAL_BUILT_PACKAGES ${msi})
