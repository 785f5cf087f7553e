# The install layout (cmake --install): the program is one bundle folder, Wexa.app, which the
# updater replaces as a whole; <prefix>/bin/wexa links to its executable.
#
#   <prefix>/lib/wexa/Wexa.app/Contents/Linux/wexa                 the executable
#   <prefix>/lib/wexa/Wexa.app/Contents/Linux/libwexa_app.so       the application module
#   <prefix>/lib/wexa/Wexa.app/Contents/Linux/wexa-update-helper   the privileged helper
#   <prefix>/lib/wexa/Wexa.app/Contents/Resources/update-key.pub   the update key
#   <prefix>/bin/wexa -> ../lib/wexa/Wexa.app/Contents/Linux/wexa
#   <prefix>/share/polkit-1/actions/tarnilo.app.wexa.update.policy
set(WEXA_BUNDLE "lib/wexa/Wexa.app")
install(TARGETS wexa wexa-update-helper RUNTIME DESTINATION ${WEXA_BUNDLE}/Contents/Linux)
install(TARGETS wexa_app LIBRARY DESTINATION ${WEXA_BUNDLE}/Contents/Linux)
install(FILES ${WEXA_UPDATE_KEY_FILE} DESTINATION ${WEXA_BUNDLE}/Contents/Resources
        RENAME update-key.pub)
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(CREATE_LINK ../${WEXA_BUNDLE}/Contents/Linux/wexa
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/wexa\" SYMBOLIC)
  set(WEXA_HELPER_PATH \"\${CMAKE_INSTALL_PREFIX}/${WEXA_BUNDLE}/Contents/Linux/wexa-update-helper\")
  configure_file(\"${CMAKE_SOURCE_DIR}/app/updater/update.policy.in\"
                 \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/polkit-1/actions/tarnilo.app.wexa.update.policy\" @ONLY)
")
