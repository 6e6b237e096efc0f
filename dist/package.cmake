# The Debian packages (cpack -G DEB, or ./package.sh), one per install
# component of dist/CMakeLists.txt: zav-agent (the product) and
# zav-agent-standins (the stand-ins for trying it, which need the product).
# Library dependencies are found by dpkg-shlibdeps; the product's kernel
# library gets a shlibs file and the ldconfig trigger.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zav)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZAV developers")
set(CPACK_PACKAGE_CONTACT "ZAV developers <zav-dev@lists.example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL product standins)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE zav)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for every library with a versioned SONAME (libzavgras.so.1);
# the stand-ins' libraries are private (no SONAME version, not on the
# loader's path) and get none.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_STRIP_FILES ON)
# Our own libraries live in the packages themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PRODUCT_PACKAGE_NAME ${ZAV_PACKAGE_product})
set(CPACK_DEBIAN_PRODUCT_PACKAGE_DEPENDS "systemd | systemd-standalone-sysusers")
set(CPACK_DEBIAN_PRODUCT_PACKAGE_SUGGESTS ${ZAV_PACKAGE_standins})
set(CPACK_DEBIAN_PRODUCT_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/dist/debian/product/postinst ${CMAKE_SOURCE_DIR}/dist/debian/product/prerm
    ${CMAKE_SOURCE_DIR}/dist/debian/product/postrm ${CMAKE_SOURCE_DIR}/dist/debian/product/conffiles
    ${CMAKE_SOURCE_DIR}/dist/debian/product/triggers)
set(CPACK_DEBIAN_PRODUCT_DESCRIPTION "workstation agent for a network-management host
The agent zavhagnt reports a managed product's topology and status to the
domains of a network-management host, through the service point's relay
client zavhclnt and SNA alerts; zavhsvc is the same agent reached over local
TCP ports. With them: the RAS kernel libzavgras.so.1, its settings tool
zavgset and log reader zavglog, the installer korvalst with its command
processor zavcmd, the groupware lister thrdump, systemd units and man pages.")

set(CPACK_DEBIAN_STANDINS_PACKAGE_NAME ${ZAV_PACKAGE_standins})
set(CPACK_DEBIAN_STANDINS_PACKAGE_DEPENDS "${ZAV_PACKAGE_product} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_STANDINS_DESCRIPTION "stand-ins for trying the ZAV workstation agent
Programs and libraries that play the agent's outside world, for trials and
tests without the real product: the managed product's programs KVRSYSCL,
KVPROCCL and KVSMONCL over a generated inventory (kvinvgen), the service
point, the SNA services and groupware client libraries (in
/usr/lib/zav/standins), the
unpacker UNPACK.EXE, the groupware database writer qntmkdb and the host
zavhost. Programs live in /usr/libexec/zav.")

# Only what the install rules name (not GoogleTest's or others' components).
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
