#!/usr/bin/env bash
# Makes a throw-away PKI for the TLS and NTLS modes in the directory given (default:
# the current one). Nothing here is a secret worth keeping: the keys are made fresh
# each time and never committed.
#
#   ssl/            TLS (EC P-256): ca.crt, ca.crl, server.{crt,key}, driver.{crt,key},
#                   revoked.{crt,key} (a server certificate the CRL revokes)
#   gmssl/          NTLS (SM2): ca.crt, server-{sign,enc}.{crt,key}, driver-{sign,enc}.{crt,key}
#                   (signing: digitalSignature; encryption: keyEncipherment and keyAgreement;
#                   server pair serverAuth, driver pair clientAuth, as in ssl/)
#   ssl-other/      server.{crt,key} from another TLS CA, and that CA's ca.crt
#   gmssl-other/    server-{sign,enc}.{crt,key} from another SM2 CA, and its ca.crt
#   tls-ca/, sm2-ca/, other-ca/   the CA keys and working files
#
# The console reads ssl/ and gmssl/ from its working directory; vnlite takes a
# directory each with --tls-dir and --ntls-dir (see server/tls_login.cpp for the
# file names it expects there).
set -euo pipefail
out=${1:-.}
mkdir -p "$out"
cd "$out"

DAYS=3650
ID=1234567812345678          # the SM2 signer ID every TLCP peer uses
q() { "$@" >/dev/null 2>&1 || { echo "make-test-pki: failed: $*" >&2; exit 1; }; }

# ---------- TLS: EC P-256 CA, CRL, server, client, revoked server ----------
mkdir -p ssl tls-ca
: > tls-ca/index.txt
echo 1000 > tls-ca/crlnumber
cat > tls-ca/ca.cnf <<'X'
[ca]
default_ca = tlsca
[tlsca]
database = tls-ca/index.txt
crlnumber = tls-ca/crlnumber
default_md = sha256
default_crl_days = 3650
[srv]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
[cli]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = clientAuth
X
tls_ca() {   # $1 = CA key, $2 = CA certificate, $3 = CN
  q openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"
  q openssl req -x509 -new -key "$1" -sha256 -days $DAYS -subj "/CN=$3" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out "$2"
}
tls_leaf() {   # $1 = output stem, $2 = CN, $3 = extension section, $4 = CA cert, $5 = CA key
  q openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"
  q openssl req -new -key "$1.key" -subj "/CN=$2" -out "$1.csr"
  q openssl x509 -req -in "$1.csr" -CA "$4" -CAkey "$5" -CAserial "$5.srl" -CAcreateserial \
    -sha256 -days $DAYS -extfile tls-ca/ca.cnf -extensions "$3" -out "$1.crt"
  rm -f "$1.csr"
}
tls_ca tls-ca/ca.key ssl/ca.crt "Test TLS CA"
tls_leaf ssl/server  localhost      srv ssl/ca.crt tls-ca/ca.key
tls_leaf ssl/driver  driver         cli ssl/ca.crt tls-ca/ca.key
tls_leaf ssl/revoked revoked-server srv ssl/ca.crt tls-ca/ca.key
q openssl ca -config tls-ca/ca.cnf -keyfile tls-ca/ca.key -cert ssl/ca.crt -revoke ssl/revoked.crt
q openssl ca -config tls-ca/ca.cnf -keyfile tls-ca/ca.key -cert ssl/ca.crt -gencrl -out ssl/ca.crl

mkdir -p ssl-other other-ca
tls_ca other-ca/tls.key ssl-other/ca.crt "Other TLS CA"
tls_leaf ssl-other/server localhost srv ssl-other/ca.crt other-ca/tls.key

# ---------- NTLS: SM2 CA, signing and encryption pairs ----------
mkdir -p gmssl sm2-ca
cat > sm2-ca/ext.cnf <<'X'
[server-sign]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = serverAuth
[server-enc]
basicConstraints = CA:FALSE
keyUsage = critical, keyEncipherment, dataEncipherment, keyAgreement
extendedKeyUsage = serverAuth
[driver-sign]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = clientAuth
[driver-enc]
basicConstraints = CA:FALSE
keyUsage = critical, keyEncipherment, dataEncipherment, keyAgreement
extendedKeyUsage = clientAuth
X
sm2_ca() {   # $1 = CA key, $2 = CA certificate, $3 = CN
  q openssl genpkey -algorithm SM2 -out "$1"
  q openssl req -x509 -new -key "$1" -sm3 -sigopt distid:$ID -days $DAYS -subj "/C=CN/O=Test/CN=$3" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out "$2"
}
sm2_leaf() {   # $1 = output stem, $2 = extension section of sm2-ca/ext.cnf, $3 = CA cert, $4 = CA key
  q openssl genpkey -algorithm SM2 -out "$1.key"
  q openssl req -new -key "$1.key" -sm3 -sigopt distid:$ID -subj "/C=CN/O=Test/CN=$(basename "$1")" -out "$1.csr"
  q openssl x509 -req -in "$1.csr" -vfyopt distid:$ID -CA "$3" -CAkey "$4" -CAserial "$4.srl" -CAcreateserial \
    -sm3 -sigopt distid:$ID -days $DAYS -extfile sm2-ca/ext.cnf -extensions "$2" -out "$1.crt"
  rm -f "$1.csr"
}
sm2_ca sm2-ca/ca.key gmssl/ca.crt "Test SM2 CA"
sm2_leaf gmssl/server-sign server-sign gmssl/ca.crt sm2-ca/ca.key
sm2_leaf gmssl/server-enc  server-enc  gmssl/ca.crt sm2-ca/ca.key
sm2_leaf gmssl/driver-sign driver-sign gmssl/ca.crt sm2-ca/ca.key
sm2_leaf gmssl/driver-enc  driver-enc  gmssl/ca.crt sm2-ca/ca.key

mkdir -p gmssl-other
sm2_ca other-ca/sm2.key gmssl-other/ca.crt "Other SM2 CA"
sm2_leaf gmssl-other/server-sign server-sign gmssl-other/ca.crt other-ca/sm2.key
sm2_leaf gmssl-other/server-enc  server-enc  gmssl-other/ca.crt other-ca/sm2.key
