#!/usr/bin/env python3
"""Writes the main key store of the built-in MIDlet suite files ("_main.ks") as C++ bytes
(javaengine/kvm/src/midp/src/mfile_keystore.inc) from the certificate authorities' public
keys in tools/midlet/keys (made once with openssl genrsa; only the public halves are kept).

The store: a version byte (1), then per authority six tagged fields (tag byte, type byte,
value): 1 owner, 2 valid from, 3 valid until, 4 RSA modulus, 5 RSA public exponent, 6 domain.
Type 1 is bytes and type 2 text, each after a 16-bit big-endian length; type 3 is a 64-bit
big-endian number (milliseconds since 1970).

Run from anywhere: python3 tools/midlet/make_keystore.py
"""
import base64
import os
import struct
import sys

VALID_FROM = 1262304000000   # 2010-01-01 00:00:00 UTC
VALID_UNTIL = 2145916799000  # 2037-12-31 23:59:59 UTC
STORE_LENGTH = 4654

# (key file, owner, domain): eleven 1024-bit authorities for untrusted suites, five 2048-bit
# ones for trusted suites. The owners' lengths make the store come out at STORE_LENGTH.
AUTHORITIES = [(f'ca{i:02d}.pem',
                f'CN=Box Untrusted Root CA {i:02d},OU=Java Engine,O=Set-top Box Middleware,C=CN',
                'untrusted') for i in range(1, 12)] + \
              [(f'ca{i:02d}.pem',
                f'CN=Box Trusted Root CA {i:02d},OU=Java Engine Manufacturer,O=Set-top Box Middleware,C=CN',
                'trusted') for i in range(12, 17)]


def der_read(data, pos):
    """One DER element at pos: (tag, value, next position)."""
    tag = data[pos]
    length = data[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7f
        length = int.from_bytes(data[pos:pos + count], 'big')
        pos += count
    return tag, data[pos:pos + length], pos + length


def rsa_public_key(path):
    """(modulus, exponent) as unsigned big-endian bytes from a PEM SubjectPublicKeyInfo."""
    with open(path) as f:
        body = ''.join(line.strip() for line in f if not line.startswith('-----'))
    der = base64.b64decode(body)
    tag, spki, _ = der_read(der, 0)
    assert tag == 0x30
    _, _, pos = der_read(spki, 0)  # the algorithm
    tag, bits, _ = der_read(spki, pos)
    assert tag == 0x03 and bits[0] == 0
    tag, key, _ = der_read(bits[1:], 0)
    assert tag == 0x30
    tag, n, pos = der_read(key, 0)
    assert tag == 0x02
    tag, e, _ = der_read(key, pos)
    assert tag == 0x02
    return n.lstrip(b'\x00'), e.lstrip(b'\x00')


def field_bytes(tag, value, kind=1):
    return bytes([tag, kind]) + struct.pack('>H', len(value)) + value


def field_number(tag, value):
    return bytes([tag, 3]) + struct.pack('>q', value)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    top = os.path.dirname(os.path.dirname(here))
    store = bytearray([1])
    for key_file, owner, domain in AUTHORITIES:
        modulus, exponent = rsa_public_key(os.path.join(here, 'keys', key_file))
        assert len(modulus) in (128, 256) and exponent == b'\x01\x00\x01', key_file
        store += field_bytes(1, owner.encode(), 2)
        store += field_number(2, VALID_FROM)
        store += field_number(3, VALID_UNTIL)
        store += field_bytes(4, modulus)
        store += field_bytes(5, exponent)
        store += field_bytes(6, domain.encode(), 2)
    assert len(store) == STORE_LENGTH, f'the store has {len(store)} bytes, not {STORE_LENGTH}'
    out = os.path.join(top, 'javaengine/kvm/src/midp/src/mfile_keystore.inc')
    lines = ['// Written by tools/midlet/make_keystore.py: the main key store as bytes. Do not edit.',
             f'inline constexpr unsigned char kMainKeyStore[{len(store)}] = {{']
    for i in range(0, len(store), 16):
        lines.append('    ' + ', '.join(f'0x{b:02x}' for b in store[i:i + 16]) + ',')
    lines.append('};')
    with open(out, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    print(f'wrote {out}')


if __name__ == '__main__':
    sys.exit(main())
