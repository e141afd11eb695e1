// IOR decoding: the cases of hand-made IORs (type ids, profiles, components, taps, lengths
// that run past the end) and the IORs the section writer put in the fixture carousel's DSI and
// directories, checked against its sidecar.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dsmcc_ior.h"
#include "dsmcc_oc_fixture.h"
#include "dvbcore_test_env.h"

namespace {

using dsmcctest::Bytes;

// Writes big-endian bytes through chained calls. u8 keeps the low eight bits of its argument, so
// u16 and u32 can pass shifted values without masking: u16(0x1F0) appends 01 F0.
struct Builder {
  Bytes b;
  Builder &u8(uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Builder &u16(uint32_t v) { return u8(v >> 8).u8(v); }
  Builder &u32(uint32_t v) { return u16(v >> 16).u16(v); }
  Builder &raw(const Bytes &more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
};

// A component is a 4-byte tag, a 1-byte length and the data. The length goes through u8, so data
// must stay within 255 bytes for the two to agree.
Bytes component(uint32_t tag, const Bytes &data) { return Builder().u32(tag).u8(static_cast<uint32_t>(data.size())).raw(data).b; }

// The data is nine fixed bytes (carousel 4, module 2, the bytes 1 and 0, key length 1) and then
// the key. A 4-byte key gives 13 bytes of data and an 18-byte component.
Bytes objectLocation(uint32_t carousel, uint16_t module, const Bytes &key) {
  return component(BIOP_OBJECT_LOCATION_TAG,
                   Builder().u32(carousel).u16(module).u8(1).u8(0).u8(static_cast<uint32_t>(key.size())).raw(key).b);
}

// The defaults are the values the decoder accepts without a log line; a case overrides single
// fields to provoke one.
struct Tap {
  uint16_t id = 0, use = 0x0016, association = 0x0a, selectorType = 0x0001;
  uint32_t transaction = 0x80000004;
};

// Each tap takes 17 bytes. The selector length of 10 covers what follows it: selector type 2,
// transaction id 4 and the closing 4 bytes of 0xFF. One tap therefore makes 18 bytes of data, with
// the count, and a 23-byte component.
Bytes connBinder(const std::vector<Tap> &taps) {
  Builder d;
  d.u8(static_cast<uint32_t>(taps.size()));
  for (const Tap &t : taps) d.u16(t.id).u16(t.use).u16(t.association).u8(10).u16(t.selectorType).u32(t.transaction).u32(0xFFFFFFFF);
  return component(BIOP_CONN_BINDER_TAG, d.b);
}

// The 32-bit length counts only the body (a zero byte, the component count and the components),
// not the 8 bytes of tag and length before it. Passing another tag makes a well-formed profile of
// a kind the decoder refuses.
Bytes profile(const std::vector<Bytes> &components, uint32_t tag = BIOP_PROFILE_BODY_TAG) {
  Builder body;
  body.u8(0).u8(static_cast<uint32_t>(components.size()));
  for (const Bytes &c : components) body.raw(c);
  return Builder().u32(tag).u32(static_cast<uint32_t>(body.b.size())).raw(body.b).b;
}

// A 2-byte type id is followed by two zero bytes, so the profile count sits at offset 8, just as
// it does after a 4-byte type id. The length field still says 2, as the padding is not counted.
Bytes ior(const std::vector<Bytes> &profiles, const Bytes &typeId = {'d', 'i', 'r', 0}) {
  Builder b;
  b.u32(static_cast<uint32_t>(typeId.size() == 2 ? 2 : typeId.size())).raw(typeId);
  if (typeId.size() == 2) b.u16(0);
  b.u32(static_cast<uint32_t>(profiles.size()));
  for (const Bytes &p : profiles) b.raw(p);
  return b.b;
}

// The smallest profile from which each checked profile field can be filled, with the
// ObjectLocation before the ConnBinder, the order the decoder needs. With a 4-byte key the body is
// 2 + 18 + 23 = 43 bytes and the profile 51.
Bytes standardProfile(uint32_t carousel = 7, uint16_t module = 3, const Bytes &key = {0, 0, 0, 9}, Tap tap = {}) {
  return profile({objectLocation(carousel, module, key), connBinder({tap})});
}

// Decodes from an exact-size heap copy, so that a read past the end is the sanitizer's.
int decode(const Bytes &bytes, IOR *out) {
  auto *copy = new uint8_t[bytes.size() ? bytes.size() : 1];
  // An empty vector's data() may be null, so the copy is skipped; start and end are then equal and
  // the decoder gets an empty range.
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  const int n = IOR_decode(out, copy, copy + bytes.size());
  delete[] copy;
  return n;
}

class IorTest : public dvbtest::DvbTest {};

TEST_F(IorTest, HandMadeReferences) {
  struct Case {
    const char *name;
    Bytes bytes;
    // A negative value is the exact error code expected: in these cases -1 for a bad type id
    // length and -2 for a failure in the profiles.
    int result;  // 0: the whole IOR
    // Compared only when the whole IOR decodes; the failing cases fill them with zeros.
    uint32_t typeId, carousel, key, module, use, association, transaction;
    std::vector<std::string> logs;
  };
  // Each field differs from the Tap defaults, so a decoder that took the second tap or the second
  // profile instead of the first would show up in the expected values.
  Tap odd;
  odd.id = 5;
  odd.use = 0x0017;
  odd.selectorType = 0x0002;
  odd.association = 0x0b;
  odd.transaction = 0x80000006;
  // Its layout is what the patched offsets below rely on: type id length at 0, type id at 4,
  // profile count at 8, profile tag at 12, profile length at 16 and body at 20, 63 bytes in total.
  const Bytes deep = ior({standardProfile()});
  Bytes countPast = deep;
  countPast[11] = 0xE8;  // taggedProfiles_count 232: far more than the IOR holds
  // Byte 19 is the low byte of the profile length: 43 becomes 44 while only 43 bytes remain, the
  // smallest possible overrun.
  Bytes lengthPast = deep;
  lengthPast[19] += 1;  // profile_data_length one past
  // The expected type id is its bytes read big-endian, so "dir" with its terminator is 0x64697200
  // and the 2-byte form is 0x6469. A key that is neither 2 nor 4 bytes long decodes as 0 but does
  // not fail the IOR: the fields after it must still be right.
  const std::vector<Case> cases = {
      {"a dir reference", deep, 0, 0x64697200, 7, 9, 3, 0x16, 0x0a, 0x80000004, {}},
      {"a 2-byte type id and its alignment", ior({standardProfile()}, {'d', 'i'}), 0, 0x6469, 7, 9, 3, 0x16, 0x0a,
       0x80000004, {}},
      {"two profiles: the first kept", ior({standardProfile(7, 3), standardProfile(8, 4, {0, 2}, odd)}), 0, 0x64697200,
       7, 9, 3, 0x16, 0x0a, 0x80000004, {}},
      {"a 2-byte key", ior({standardProfile(7, 3, {0x12, 0x34})}), 0, 0x64697200, 7, 0x1234, 3, 0x16, 0x0a, 0x80000004, {}},
      {"a 3-byte key", ior({standardProfile(7, 3, {1, 2, 3})}), 0, 0x64697200, 7, 0, 3, 0x16, 0x0a, 0x80000004,
       {"[DVBCORE][DSMCC]ObjectKey decoding error", " : breakpoint!"}},
      {"a 1-byte key", ior({standardProfile(7, 3, {1})}), 0, 0x64697200, 7, 0, 3, 0x16, 0x0a, 0x80000004,
       {"ObjectKey decoding error"}},
      {"a 5-byte key", ior({standardProfile(7, 3, {1, 2, 3, 4, 5})}), 0, 0x64697200, 7, 0, 3, 0x16, 0x0a, 0x80000004,
       {"ObjectKey decoding error"}},
      {"odd tap id, use and selector type: logged and kept", ior({standardProfile(7, 3, {0, 0, 0, 9}, odd)}), 0,
       0x64697200, 7, 9, 3, 0x17, 0x0b, 0x80000006,
       {"[DVBCORE][DSMCC][BIOPProfile_decode]id!=0x0000\n", "[DVBCORE][DSMCC][BIOPProfile_decode]use!=0x0016!!!\n",
        "[DVBCORE][DSMCC][BIOPProfile_decode]selectorType!=0x0001\n"}},
      {"ConnBinder first, ObjectLocation second: both skipped",
       ior({profile({connBinder({Tap{}}), objectLocation(7, 3, {0, 0, 0, 9})})}), 0, 0x64697200, 0, 0, 0, 0, 0, 0, {}},
      {"no tap", ior({profile({objectLocation(7, 3, {0, 0, 0, 9}), connBinder({})})}), 0, 0x64697200, 7, 9, 3, 0, 0, 0, {}},
      {"a second tap skipped with its component",
       ior({profile({objectLocation(7, 3, {0, 0, 0, 9}), connBinder({Tap{}, odd})})}), 0, 0x64697200, 7, 9, 3, 0x16,
       0x0a, 0x80000004, {}},
      {"an unknown component skipped", ior({profile({objectLocation(7, 3, {0, 0, 0, 9}), connBinder({Tap{}}),
                                                     component(0x49534F46, {1, 2, 3})})}),
       0, 0x64697200, 7, 9, 3, 0x16, 0x0a, 0x80000004, {}},
      {"no profile", ior({}), 0, 0x64697200, 0, 0, 0, 0, 0, 0, {}},
      {"type id length 3", Builder().u32(3).raw({'d', 'i', 'r', 0}).u32(0).b, -1, 0, 0, 0, 0, 0, 0, 0,
       {" : breakpoint!\n", "[DVBCORE][DSMCC][IOR_decode] unexpected tpyeId len=3(should be 4 or 2)\n"}},
      {"a Lite Options profile", ior({profile({objectLocation(7, 3, {0, 0, 0, 9})}, 0x49534F05)}), -2, 0, 0, 0, 0, 0, 0,
       0,
       {"[DVBCORE][DSMCC][BIOPProfile_decode] unknown profileTag=0x49534f05(should be 0x49534F06). data length=0x",
        "[DVBCORE][DSMCC][IOR_decode] nbytes<0 !!!\n"}},
      {"taggedProfiles_count past the end", countPast, -2, 0, 0, 0, 0, 0, 0, 0, {"nbytes<0 !!!"}},
      {"profile_data_length past the end", lengthPast, -2, 0, 0, 0, 0, 0, 0, 0,
       {"[DVBCORE][DSMCC][BIOPProfile_decode]profile_data_length runs past the end of the IOR\n"}},
      {"liteComponents_count past the profile",
       ior({Builder().u32(BIOP_PROFILE_BODY_TAG).u32(2).u8(0).u8(3).b}), -2, 0, 0, 0, 0, 0, 0, 0,
       {"[BIOPProfile_decode]a component runs past the end of the IOR"}},
      {"a component length past the profile",
       ior({Builder().u32(BIOP_PROFILE_BODY_TAG).u32(7).u8(0).u8(1).u32(BIOP_OBJECT_LOCATION_TAG).u8(40).b}), -2, 0, 0,
       0, 0, 0, 0, 0, {"[BIOPProfile_decode]a component runs past the end of the IOR"}},
      {"an ObjectLocation shorter than its fields",
       ior({profile({component(BIOP_OBJECT_LOCATION_TAG, {0, 0, 0, 7, 0})})}), -2, 0, 0, 0, 0, 0, 0, 0,
       {"the ObjectLocation runs past"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    configure("");
    // Zeroed for each case, because fields the decoder leaves alone, such as those of an IOR with
    // no profile, are expected to be 0.
    IOR out{};
    const int n = decode(c.bytes, &out);
    EXPECT_EQ(n, c.result == 0 ? static_cast<int>(c.bytes.size()) : c.result);
    // Only the presence of the listed lines is checked; an empty list does not assert that nothing
    // was logged.
    for (const std::string &line : c.logs) EXPECT_TRUE(logged(line)) << line;
    if (c.result != 0) continue;
    EXPECT_EQ(out.type_id, c.typeId);
    EXPECT_EQ(out.profile.carousel_id, c.carousel);
    EXPECT_EQ(out.profile.object_key, c.key);
    EXPECT_EQ(out.profile.module_id, c.module);
    EXPECT_EQ(out.profile.tap_use, c.use);
    EXPECT_EQ(out.profile.association_tag, c.association);
    EXPECT_EQ(out.profile.transaction_id, c.transaction);
  }
}

// A 3-byte key still consumes the profile's declared length.
TEST_F(IorTest, AProfileConsumesItsDeclaredLength) {
  const Bytes p = standardProfile(7, 3, {1, 2, 3});
  BIOPProfile out{};
  EXPECT_EQ(BIOPProfile_decode(&out, p.data(), p.data() + p.size()), static_cast<int>(p.size()));
  // Ties the return value to the encoded length: with the 3-byte key the body is 42 bytes, and the
  // 8 bytes of tag and length make 50. A decoder that stopped early at the bad key would return
  // less and leave the next profile misaligned.
  EXPECT_EQ(static_cast<int>(p.size()), static_cast<int>(dsmcctest::be(&p[4], 4)) + 8);
  EXPECT_EQ(out.object_key, 0u);
  EXPECT_EQ(out.carousel_id, 7u);
}

// Every cut of a sound IOR fails cleanly: nothing is read past the cut.
TEST_F(IorTest, EveryCutOfAReferenceFails) {
  configure("debug-dvbcore-level = 0\n");
  // Two profiles make 12 + 51 + 51 = 114 bytes. A cut at 63 then leaves one complete profile under
  // a count of two, which must fail as well.
  const Bytes whole = ior({standardProfile(), standardProfile(8, 4)});
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    IOR out{};
    const int n = decode(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)), &out);
    // Only the sign matters here, since the error code depends on which part of the IOR the cut
    // falls in.
    EXPECT_LT(n, 0) << cut;
  }
  // The uncut bytes must decode, or the failures above would prove nothing.
  IOR out{};
  EXPECT_EQ(decode(whole, &out), static_cast<int>(whole.size()));
}

// The fixture carousel: the gateway IOR of the DSI and the IORs of every binding of the gateway
// and its directories name the objects the sidecar lists.
TEST_F(IorTest, TheFixtureCarouselsReferencesNameItsObjects) {
  const auto f = dsmcctest::OcFixture::load();
  ASSERT_FALSE(f.dsi.empty());
  const uint32_t carouselId = f.carousel["carousel_id"].get<uint32_t>();
  const uint32_t tag = f.carousel["association_tag"].get<uint32_t>();
  const uint32_t dii = f.carousel["dii_transaction_id"].get<uint32_t>();
  // Objects are looked up by path when following a binding and by key when reading a message
  // header. byKey ignores the module, so it relies on keys being unique across the whole carousel.
  std::map<std::string, nlohmann::json> byPath, byKey;
  for (const auto &o : f.carousel["objects"]) {
    byPath[o["path"].get<std::string>()] = o;
    byKey[o["key"].get<std::string>()] = o;
  }
  // Compares a decoded reference with its sidecar entry. Keys are hex strings there, so "00000009"
  // stands for 9, and a three-letter kind plus a zero byte gives the four bytes of the type id.
  auto expectNames = [&](const IOR &r, const nlohmann::json &object) {
    EXPECT_EQ(r.profile.carousel_id, carouselId);
    EXPECT_EQ(r.profile.module_id, object["module"].get<uint32_t>());
    EXPECT_EQ(r.profile.object_key, std::stoul(object["key"].get<std::string>(), nullptr, 16));
    EXPECT_EQ(r.profile.association_tag, tag);
    EXPECT_EQ(r.profile.transaction_id, dii);
    EXPECT_EQ(r.profile.tap_use, 0x0016);
    const std::string kind = object["kind"].get<std::string>();
    EXPECT_EQ(r.type_id, dsmcctest::be(reinterpret_cast<const uint8_t *>((kind + std::string(1, '\0')).c_str()), 4));
  };
  const Bytes gateway = f.gatewayIor();
  IOR root{};
  // The IOR, then the gateway's empty tap and context lists and user info.
  ASSERT_EQ(decode(gateway, &root), static_cast<int>(gateway.size()) - 4);
  // These are the four bytes the decoder must leave unread; the gateway's own path in the sidecar
  // is the empty string.
  EXPECT_EQ(Bytes(gateway.end() - 4, gateway.end()), (Bytes{0, 0, 0, 0}));
  expectNames(root, byPath[""]);

  // The gateway's and the directories' bindings, message by message through module 0.
  int bindings = 0;
  for (const auto &[id, module] : f.modules) {
    // A message has a 12-byte header whose last four bytes give the size of the rest. The cursor p
    // walks inside one message while at moves from message to message.
    for (size_t at = 0; at + 12 <= module.size();) {
      ASSERT_EQ(std::string(module.begin() + static_cast<long>(at), module.begin() + static_cast<long>(at) + 4), "BIOP");
      const size_t size = dsmcctest::be(&module[at + 8], 4);
      size_t p = at + 12;
      const size_t keyLength = module[p];
      std::string key;
      for (size_t i = 0; i < keyLength; ++i) {
        char hex[3];
        // Two lowercase digits per byte, to match the sidecar's spelling: the key 00 00 00 09
        // becomes "00000009".
        std::snprintf(hex, sizeof hex, "%02x", module[p + 1 + i]);
        key += hex;
      }
      p += 1 + keyLength;
      const size_t kindLength = dsmcctest::be(&module[p], 4);
      // The stored length counts the terminating zero, which the final -1 drops: length 4 yields
      // "dir".
      const std::string kind(module.begin() + static_cast<long>(p) + 4, module.begin() + static_cast<long>(p + 4 + kindLength) - 1);
      p += 4 + kindLength;
      if (kind == "srg" || kind == "dir") {
        const std::string parent = byKey[key]["path"].get<std::string>();
        p += 2 + dsmcctest::be(&module[p], 2);  // objectInfo
        const size_t contexts = module[p++];
        // A service context is a 4-byte id, a 2-byte length and its data, hence 6 plus the length
        // read at offset 4.
        for (size_t i = 0; i < contexts; ++i) p += 6 + dsmcctest::be(&module[p + 4], 2);
        p += 4;  // messageBody_length
        const size_t count = dsmcctest::be(&module[p], 2);
        p += 2;
        for (size_t i = 0; i < count; ++i, ++bindings) {
          const size_t names = module[p++];
          std::string name;
          for (size_t k = 0; k < names; ++k) {
            const size_t idLength = module[p];
            // The end bound leaves out the terminator, so an id of length 10 gives "index.htm".
            // With several name components the last one is kept.
            name.assign(module.begin() + static_cast<long>(p) + 1, module.begin() + static_cast<long>(p + idLength));
            p += 1 + idLength;
            p += 1 + module[p];  // kind
          }
          p += 1;  // bindingType
          IOR r{};
          // The limit is the end of this message rather than of the module, so a reference that
          // ran into the next message would be rejected.
          const int n = IOR_decode(&r, &module[p], module.data() + at + 12 + size);
          // Must stop the test on failure: n is added to p as an unsigned value below, and a
          // negative one would send the cursor out of the module.
          ASSERT_GT(n, 0) << name;
          SCOPED_TRACE(name);
          // The sidecar stores paths without a leading slash, so a binding in the gateway is
          // looked up by its bare name and one in "pages" as "pages/a.txt".
          expectNames(r, byPath[parent.empty() ? name : parent + "/" + name]);
          p += static_cast<size_t>(n);
          p += 2 + dsmcctest::be(&module[p], 2);  // objectInfo
        }
      }
      // Steps by the header's size and not by p, so messages of other kinds, whose bodies are not
      // parsed, are passed over too.
      at += 12 + size;
    }
  }
  // Each object except the gateway is bound once, so the total is one less than the object count.
  // This also catches a walk that found no directories and so compared nothing.
  EXPECT_EQ(bindings, static_cast<int>(f.carousel["objects"].size()) - 1);
}

}  // namespace
