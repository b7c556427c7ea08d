# libzip, the archive reader of ZIP-packaged documents: its CMake build,
# static only, against our zlib. The optional compressors (bzip2, lzma, zstd)
# and every crypto back end are off, and neither its tools, tests, examples
# nor documentation are built. Consumers of the static library define
# ZIP_STATIC (the imported target does).
zan_cmake_project(ARGS -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
                  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF
                  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF
                  -DENABLE_WINDOWS_CRYPTO=OFF
                  "-DZLIB_LIBRARY=${ZAN_DEP_zlib}/lib/libz.a" "-DZLIB_INCLUDE_DIR=${ZAN_DEP_zlib}/include"
                  TARGETS zip)
file(COPY "${ZAN_BUILD}/lib/libzip.a" DESTINATION "${ZAN_PREFIX}/lib")
file(COPY "${ZAN_SRC}/lib/zip.h" "${ZAN_BUILD}/zipconf.h" DESTINATION "${ZAN_PREFIX}/include")
