#!/bin/sh
# Makes the certificates of the SSL module's tests in directory $2 with the openssl command
# $1: a root R, an intermediate I issued by R, a server S issued by I (serial 0x1a, for
# 127.0.0.1), a server with a 16-byte serial, a client certificate issued by R with its
# PKCS#1 DER key, self-signed servers, dated certificates (UTCTime 1950 and 2049, a
# GeneralizedTime 2060, an expired one), a subject with a u with diaeresis, PKCS#12 files
# (default and legacy algorithms), PKCS#7 and DER forms.
set -e
OPENSSL=$1
cd "$2"
export LC_ALL=C.UTF-8
key() { "$OPENSSL" genrsa -out "$1" 2048 2>/dev/null; }
cat > ext.cnf <<'CNF'
[ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign, digitalSignature
[server]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
[client]
basicConstraints = CA:false
keyUsage = digitalSignature
extendedKeyUsage = clientAuth
CNF
key r.key
"$OPENSSL" req -x509 -new -key r.key -subj "/C=CN/O=Test Roots/OU=Root Unit/CN=Test Root R" -days 3650 \
  -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" -out r.pem
key i.key
"$OPENSSL" req -new -key i.key -subj "/C=CN/O=Test Roots/CN=Test Intermediate I" -out i.csr
"$OPENSSL" x509 -req -in i.csr -CA r.pem -CAkey r.key -set_serial 2 -days 3650 -extfile ext.cnf -extensions ca -out i.pem 2>/dev/null
key s.key
"$OPENSSL" req -new -key s.key -subj "/O=Box Servers/CN=127.0.0.1" -out s.csr
"$OPENSSL" x509 -req -in s.csr -CA i.pem -CAkey i.key -set_serial 0x1a -days 3650 -extfile ext.cnf -extensions server -out s.pem 2>/dev/null
"$OPENSSL" x509 -req -in s.csr -CA i.pem -CAkey i.key -set_serial 0x0102030405060708090a0b0c0d0e0f10 -days 3650 \
  -extfile ext.cnf -extensions server -out s16.pem 2>/dev/null
cat s.pem i.pem > chain.pem
# Self-signed servers for 127.0.0.1, two different keys.
for n in x y; do
  key $n.key
  "$OPENSSL" req -x509 -new -key $n.key -subj "/CN=127.0.0.1" -days 3650 -addext "subjectAltName=IP:127.0.0.1" -out $n.pem
done
# The box's client certificate (issued by R) and its key as PKCS#1 DER.
key c.key
"$OPENSSL" req -new -key c.key -subj "/O=Box/CN=Box Client" -out c.csr
"$OPENSSL" x509 -req -in c.csr -CA r.pem -CAkey r.key -set_serial 7 -days 3650 -extfile ext.cnf -extensions client -out c.pem 2>/dev/null
"$OPENSSL" x509 -in c.pem -outform DER -out c.der
"$OPENSSL" rsa -in c.key -traditional -outform DER -out c.key.der 2>/dev/null
# DER forms.
for n in r i s; do "$OPENSSL" x509 -in $n.pem -outform DER -out $n.der; done
# A subject with a u with diaeresis (UTF-8).
key u.key
"$OPENSSL" req -x509 -new -key u.key -utf8 -subj "/CN=Gr$(printf '\303\274')n" -days 3650 -out u.pem
# Dated certificates through a minimal CA.
mkdir -p ca && : > ca/index.txt && echo 1000 > ca/serial
cat > ca.cnf <<'CNF'
[ca]
default_ca = d
[d]
database = ca/index.txt
new_certs_dir = ca
serial = ca/serial
default_md = sha256
policy = p
unique_subject = no
email_in_dn = no
[p]
commonName = supplied
CNF
key d.key
"$OPENSSL" req -new -key d.key -subj "/CN=Dated" -out d.csr
"$OPENSSL" ca -batch -config ca.cnf -cert r.pem -keyfile r.key -in d.csr -notext -startdate 500101000000Z \
  -enddate 20600101000000Z -out d1950.pem 2>/dev/null
"$OPENSSL" ca -batch -config ca.cnf -cert r.pem -keyfile r.key -in d.csr -notext -startdate 200101000000Z \
  -enddate 491231235959Z -out d2049.pem 2>/dev/null
"$OPENSSL" ca -batch -config ca.cnf -cert i.pem -keyfile i.key -in s.csr -notext -startdate 200101000000Z \
  -enddate 210101000000Z -out expired.pem 2>/dev/null
# PKCS#12 (default and legacy algorithms) and PKCS#7.
"$OPENSSL" pkcs12 -export -in s.pem -inkey s.key -certfile i.pem -name "box server" -passout pass:x -out s.p12
"$OPENSSL" pkcs12 -export -legacy -in s.pem -inkey s.key -certfile i.pem -passout pass:x -out s-legacy.p12
"$OPENSSL" pkcs12 -export -nokeys -in r.pem -passout pass:x -out r.p12
"$OPENSSL" crl2pkcs7 -nocrl -certfile chain.pem -out chain.p7b
"$OPENSSL" crl2pkcs7 -nocrl -certfile chain.pem -outform DER -out chain.p7b.der
# A server with the 3-byte serial 01 AB CD.
"$OPENSSL" x509 -req -in s.csr -CA i.pem -CAkey i.key -set_serial 0x01abcd -days 3650 -extfile ext.cnf -extensions server \
  -out s3.pem 2>/dev/null
# A subject written as BMPStrings.
printf '[req]\ndistinguished_name = dn\nstring_mask = MASK:0x800\n[dn]\n' > bmp.cnf
"$OPENSSL" req -x509 -new -key u.key -config bmp.cnf -utf8 -subj "/O=Bmp Org/CN=Gr$(printf '\303\274')n" -days 3650 \
  -out bmp.pem
# Host names: names in subjectAltName (one wildcard) beside another common name; a common name
# alone; neither.
"$OPENSSL" req -x509 -new -key u.key -subj "/CN=Other Name" -days 3650 \
  -addext "subjectAltName=DNS:bank.example,DNS:*.wild.example" -out web-san.pem
"$OPENSSL" req -x509 -new -key u.key -subj "/CN=cn.example" -days 3650 -out web-cn.pem
"$OPENSSL" req -x509 -new -key u.key -subj "/O=Nameless" -days 3650 -out web-none.pem
