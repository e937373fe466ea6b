# Installing as a Linux desktop expects: the signed bundle, copied byte for byte (its helpers'
# hashes are their identities) under PREFIX/lib/ferrowin, a `ferrowin` command, the desktop
# entry, the icon in hicolor, AppStream metadata and the D-Bus service that starts Ferrowin when
# another application asks org.freedesktop.FileManager1 to show a file. `cpack -G DEB` packages
# the same tree.

set(FERROWIN_APP_ID nl.pmorvik.tarnquill.app)
set(desktop ${PROJECT_SOURCE_DIR}/Resources/Desktop)
set(installed_bundle lib/ferrowin/Ferrowin.app)

# The icon's fixed sizes, drawn from the scalable one.
find_program(FERROWIN_RSVG_CONVERT rsvg-convert)
set(icon_sizes 16 24 32 48 64 128 256 512)
set(icons)
if(FERROWIN_RSVG_CONVERT)
  foreach(size IN LISTS icon_sizes)
    set(png ${PROJECT_BINARY_DIR}/icons/${size}x${size}/${FERROWIN_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons/${size}x${size}
      COMMAND ${FERROWIN_RSVG_CONVERT} -w ${size} -h ${size} -o ${png}
        ${desktop}/${FERROWIN_APP_ID}.svg
      DEPENDS ${desktop}/${FERROWIN_APP_ID}.svg
      VERBATIM)
    list(APPEND icons ${png})
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(FerrowinIcons ALL DEPENDS ${icons})
endif()
install(FILES ${desktop}/${FERROWIN_APP_ID}.svg DESTINATION share/icons/hicolor/scalable/apps)

# The bundle as the signer left it, without the debug links into the build tree.
install(DIRECTORY ${PROJECT_BINARY_DIR}/Ferrowin.app DESTINATION lib/ferrowin
  USE_SOURCE_PERMISSIONS
  PATTERN ".debug" EXCLUDE
  PATTERN "*.partial" EXCLUDE)
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${bin}\")
  file(CREATE_LINK ../${installed_bundle}/Contents/MacOS/Ferrowin \"\${bin}/ferrowin\" SYMBOLIC)
")

install(FILES ${desktop}/${FERROWIN_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${desktop}/${FERROWIN_APP_ID}.metainfo.xml DESTINATION share/metainfo)
# D-Bus starts the absolute path; the service file is written at install time, when the
# prefix (the package's, or `cmake --install --prefix`) is known. Its name is our own, so the
# package does not clash with another file manager's file for the same bus name.
install(CODE "
  file(READ \"${desktop}/org.freedesktop.FileManager1.service.in\" service)
  string(REPLACE \"@FERROWIN_COMMAND@\" \"\${CMAKE_INSTALL_PREFIX}/bin/ferrowin\" service \"\${service}\")
  file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/dbus-1/services/${FERROWIN_APP_ID}.FileManager1.service\" \"\${service}\")
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ferrowin)
set(CPACK_PACKAGE_VENDOR "The Ferrowin developers")
set(CPACK_PACKAGE_CONTACT "The Ferrowin developers <ferrowin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tabbed file manager that never loses a file")
set(CPACK_PACKAGE_DESCRIPTION "Ferrowin browses folders in tabbed windows and runs every file operation in an authenticated helper process; operations are queued, paused, resumed, cancelled and undone, and survive a crash.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: file types, icons, the databases,
# indexed search and the update check. ICU, loaded so too, is a dependency of Qt's own.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "shared-mime-info, libglib2.0-0, libsqlite3-0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "adwaita-icon-theme, libtracker-sparql-3.0-0, libcurl4")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "trash-cli")
set(CPACK_STRIP_FILES OFF)
include(CPack)
