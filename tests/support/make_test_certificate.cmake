# Makes the test kit's TLS identity with openssl: a certificate authority of its own, and a server
# certificate it signs for 127.0.0.1 and localhost. Only the test kit trusts the authority, and only inside
# a test process; its key is deleted once the server certificate is signed, so nothing else can be signed
# with it.
#
#   cmake -DOPENSSL=<openssl> -DOUTPUT=<folder> -P make_test_certificate.cmake
foreach(variable OPENSSL OUTPUT)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "make_test_certificate: -D${variable}=... is required")
    endif()
endforeach()

file(MAKE_DIRECTORY ${OUTPUT})
set(work ${OUTPUT}/work)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

function(run)
    execute_process(COMMAND ${OPENSSL} ${ARGN} WORKING_DIRECTORY ${work} RESULT_VARIABLE status
                    OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "make_test_certificate: openssl ${ARGN} failed:\n${output}")
    endif()
endfunction()

file(WRITE ${work}/server.ext
     "subjectAltName = IP:127.0.0.1, DNS:localhost\n"
     "basicConstraints = critical, CA:FALSE\n"
     "keyUsage = critical, digitalSignature\n"
     "extendedKeyUsage = serverAuth\n")

run(req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 3650
    -subj "/CN=Lagwarden test authority" -addext "basicConstraints=critical,CA:TRUE"
    -addext "keyUsage=critical,keyCertSign,cRLSign")
run(req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr
    -subj "/CN=localhost")
run(x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 3650
    -extfile server.ext)

file(COPY_FILE ${work}/ca.pem ${OUTPUT}/ca.pem)
file(COPY_FILE ${work}/server.pem ${OUTPUT}/server.pem)
file(COPY_FILE ${work}/server.key ${OUTPUT}/server.key)
file(REMOVE_RECURSE ${work})
