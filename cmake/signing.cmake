# Signing of the program and its recording helper: each executable gets a
# detached CMS signature `<file>.sig` beside it, and the program checks the
# helper's against the trust anchor built into it. Without a supplied key and
# certificate, a development root and signer are made once per build folder.
find_program(QM_OPENSSL_EXECUTABLE openssl REQUIRED)

set(QM_SIGNING_CERT "" CACHE FILEPATH "Certificate (PEM) that signs the program and its helper; empty: a development one")
set(QM_SIGNING_KEY "" CACHE FILEPATH "Private key (PEM) of QM_SIGNING_CERT")
set(QM_SIGNING_ANCHOR "" CACHE FILEPATH "Trust anchor (PEM) built into the program; the signer must chain to it")

if(QM_SIGNING_CERT STREQUAL "" OR QM_SIGNING_KEY STREQUAL "" OR QM_SIGNING_ANCHOR STREQUAL "")
  if(NOT (QM_SIGNING_CERT STREQUAL "" AND QM_SIGNING_KEY STREQUAL "" AND QM_SIGNING_ANCHOR STREQUAL ""))
    message(FATAL_ERROR "QM_SIGNING_CERT, QM_SIGNING_KEY and QM_SIGNING_ANCHOR are set together or not at all")
  endif()
  set(dev ${CMAKE_BINARY_DIR}/signing)
  if(NOT EXISTS ${dev}/signer.pem)
    file(MAKE_DIRECTORY ${dev})
    file(WRITE ${dev}/signer.ext "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n")
    set(ec -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
    execute_process(
      COMMAND ${QM_OPENSSL_EXECUTABLE} req -x509 ${ec} -keyout root.key -out root.pem -days 3650
              -subj "/CN=Quillmar development signing root"
              -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign"
      COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${dev} OUTPUT_QUIET ERROR_QUIET)
    execute_process(
      COMMAND ${QM_OPENSSL_EXECUTABLE} req ${ec} -keyout signer.key -out signer.csr
              -subj "/CN=Quillmar development build"
      COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${dev} OUTPUT_QUIET ERROR_QUIET)
    execute_process(
      COMMAND ${QM_OPENSSL_EXECUTABLE} x509 -req -in signer.csr -CA root.pem -CAkey root.key -set_serial 2
              -days 3650 -extfile signer.ext -out signer.pem
      COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${dev} OUTPUT_QUIET ERROR_QUIET)
    file(CHMOD ${dev}/root.key ${dev}/signer.key PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
  set(QM_SIGNING_CERT_USED ${dev}/signer.pem)
  set(QM_SIGNING_KEY_USED ${dev}/signer.key)
  set(QM_SIGNING_ANCHOR_USED ${dev}/root.pem)
else()
  set(QM_SIGNING_CERT_USED ${QM_SIGNING_CERT})
  set(QM_SIGNING_KEY_USED ${QM_SIGNING_KEY})
  set(QM_SIGNING_ANCHOR_USED ${QM_SIGNING_ANCHOR})
endif()

# The anchor, built into the OS layer.
file(READ ${QM_SIGNING_ANCHOR_USED} QM_TRUST_ANCHOR_PEM)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/os/trust_anchor.inc
     CONTENT "constexpr char built_in_trust_anchor_pem[] = R\"pem(@QM_TRUST_ANCHOR_PEM@)pem\";\n" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QM_SIGNING_ANCHOR_USED})

# Signs the target's file after each link.
function(qm_sign_executable target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${QM_OPENSSL_EXECUTABLE} cms -sign -binary -md sha256 -outform DER
            -in $<TARGET_FILE:${target}> -signer ${QM_SIGNING_CERT_USED} -inkey ${QM_SIGNING_KEY_USED}
            -out $<TARGET_FILE:${target}>.sig
    COMMENT "Signing ${target}"
    VERBATIM)
endfunction()
