#!/usr/bin/python3
"""Reads the DVB core's search result record files field by field and prints them as JSON.

    dvb_records.py DIR      DIR holds "dvb_delivery", "dvb_alldelivery", "dvb_network" and
                            "dvb_service" (missing files are left out)

Each field is one record of the compressed record file (compress_file.py), little-endian.
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compress_file  # noqa: E402


class Fields:
    def __init__(self, data):
        self.reader = compress_file.RecordReader(data)

    def raw(self, n):
        piece = self.reader.read(n)
        if piece is None:
            raise EOFError("the file ends inside a field of %d bytes" % n)
        return piece

    def u8(self):
        return self.raw(1)[0]

    def u16(self):
        return struct.unpack("<H", self.raw(2))[0]

    def u32(self):
        return struct.unpack("<I", self.raw(4))[0]

    def text(self, n):
        return self.raw(n).split(b"\0", 1)[0].decode("utf-8", "replace")


DELIVERY = struct.Struct("<IIHHHHBBHBBBBB3xI")


def deliveries(data):
    f = Fields(data)
    out = []
    for _ in range(f.u16()):
        (frequency, symbol_rate, tsid, onid, nid, orbital, kind, _reserved, satellite_id, modulation,
         pat_version, sdt_version, fec_inner, fec_outer, flags) = DELIVERY.unpack(f.raw(32))
        out.append({"frequency": frequency, "symbol_rate": symbol_rate, "transport_stream_id": tsid,
                    "original_network_id": onid, "network_id": nid, "orbital_position": orbital,
                    "type": kind, "satellite_id": satellite_id, "modulation": modulation,
                    "pat_version": pat_version, "sdt_version": sdt_version, "fec_inner": fec_inner,
                    "fec_outer": fec_outer, "flags": flags})
    return out


def networks(data):
    f = Fields(data)
    out = {"format": f.u8(), "networks": []}
    for _ in range(f.u16()):
        count = f.u8()
        crcs = list(struct.unpack("<%dI" % count, f.raw(4 * count))) if count else []
        versions = list(f.raw(count)) if count else []
        out["networks"].append({"crcs": crcs, "versions": versions, "name": f.text(32),
                                "network_id": f.u16(), "complete": f.u8()})
    out["ids"] = [f.u16() for _ in range(14)]
    out["hardware_code"] = f.u32()
    out["network_id_1"] = f.u16()
    out["constant"] = f.u16()
    out["nit_version_byte"] = f.u8()
    out["network_id_2"] = f.u8()
    out["application_ids"] = [f.u16() for _ in range(3)]
    out["eit_value"] = f.u16()
    out["network_id_3"] = f.u8()
    out["linkage"] = [f.u16() for _ in range(4)]
    out["service_ids"] = [f.u16() for _ in range(5)]
    return out


def rows(f):
    block = struct.unpack("<256H", f.raw(512))
    return [list(block[i * 8:i * 8 + 8]) for i in range(32)]


def service(f):
    s = {"frequency": f.u32()}
    for name in ("original_network_id", "transport_stream_id", "service_id", "service_type", "original_type",
                 "channel_number", "pcr_pid", "pmt_pid", "ait_pid"):
        s[name] = f.u16()
    k1 = f.u16()
    s["ecm_pids"] = [f.u16() for _ in range(k1)]
    s["ecm_ca_system_ids"] = [f.u16() for _ in range(k1)]
    k2 = f.u16()
    s["emm_pids"] = [f.u16() for _ in range(k2)]
    s["emm_ca_system_ids"] = [f.u16() for _ in range(k2)]
    s["audio_ecm_rows"], s["audio_ca_rows"] = rows(f), rows(f)
    s["video_ecm_rows"], s["video_ca_rows"] = rows(f), rows(f)
    s["name"], s["provider"] = f.text(32), f.text(32)
    s["names"] = [{"language": f.text(4), "name": f.text(32)} for _ in range(f.u8())]
    s["operator_value"] = f.u16()
    s["applications"] = []
    for _ in range(f.u16()):
        s["applications"].append({"name": f.text(32), "url": f.text(64), "version": f.text(32),
                                  "organisation_id": f.u32(), "application_id": f.u16(), "type": f.u16(),
                                  "component_tag": f.u8(), "protocol_id": f.u16()})
    s["carousels"] = [{"carousel_id": f.u32(), "pid": f.u16(), "broadcast_id": f.u16(), "component_tag": f.u8(),
                       "flags": f.u8()} for _ in range(f.u16())]
    s["private_streams"] = [{"pid": f.u16(), "component_tag": f.u8()} for _ in range(f.u16())]
    a = f.u16()
    s["video_pids"] = [f.u16() for _ in range(a)]
    b = f.u16()
    s["audio_pids"] = [f.u16() for _ in range(b)]
    s["audio_languages"] = [f.text(4) for _ in range(b)]
    for name, n in (("video_component_tags", a), ("audio_component_tags", b), ("video_codings", a),
                    ("audio_codings", b), ("video_original_types", a), ("audio_original_types", b)):
        s[name] = list(f.raw(n)) if n else []
    s["nvod_refs"] = [list(struct.unpack(">HHH", f.raw(6))) for _ in range(f.u16())]
    s["component_tag"], s["sound_channel"] = f.u8(), f.u8()
    s["audio_level"], s["volume"], s["content_type"] = f.u32(), f.u8(), f.u32()
    d = f.u8()
    if d:
        f.raw(2 * d)
        f.raw(d)
    s["flags"], s["more_flags"], s["extra_value"] = f.u16(), f.u8(), f.u16()
    s["extra_ids"] = [f.u16() for _ in range(f.u16())]
    count = f.u8()
    s["typed_stream_types"] = list(f.raw(count)) if count else []
    s["typed_stream_pids"] = [f.u16() for _ in range(count)]
    for name in ("itv_channel_code", "not_true_service"):
        s[name] = f.u32()
    for name in ("mini_epg_mode_id", "type_id", "ads_group_number"):
        s[name] = f.u16()
    for name in ("option_flag", "frame_rate_3d", "coding_type_3d", "mode_3d"):
        s[name] = f.u8()
    return s


def services(data):
    f = Fields(data)
    return [service(f) for _ in range(f.u16())]


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = {}
    for name, read in (("dvb_delivery", deliveries), ("dvb_alldelivery", deliveries), ("dvb_network", networks),
                       ("dvb_service", services)):
        path = os.path.join(argv[1], name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                out[name] = read(f.read())
    json.dump(out, sys.stdout, indent=1)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
