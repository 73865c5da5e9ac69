/*
 * Checks ValidPtr, a handle holding an address, a kind and a serial, and ValidPtrRegistry, the
 * table of registered handles. Liveness, vector search and hashing match on the serial alone, so a
 * new object at an old address is told apart. Unregistering frees an entry for reuse, and fixed
 * patterns mark unset, null and free handles.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/kt_hash.h"
#include "core/valid_ptr.h"

namespace kavox {
namespace {

class ValidPtrTest : public testing::Test {
protected:
    // Resetting before and after each test empties the shared registry and restarts serial
    // numbering, which the serial checks depend on.
    void SetUp() override { valid_ptr_registry().reset(); }
    void TearDown() override { valid_ptr_registry().reset(); }
    ValidPtrRegistry& reg = valid_ptr_registry();
};

TEST_F(ValidPtrTest, SpecialPatterns) {
    ValidPtr unset;
    EXPECT_EQ(unset.address(), 0xaaaaaaaau);
    EXPECT_EQ(uint32_t(unset.kind()), 0x55a55aaau);
    EXPECT_EQ(unset.serial(), 0x55555555u);

    ValidPtr null = ValidPtr::null_object(-1);
    EXPECT_EQ(null.address(), 0xaa55aa55u);
    EXPECT_EQ(null.kind(), -1);
    EXPECT_EQ(null.serial(), 0x55aa55aau);

    ValidPtr free = ValidPtr::free_entry();
    EXPECT_EQ(free.address(), 0xaa55aa55u);
    EXPECT_EQ(free.kind(), -1);
    EXPECT_EQ(free.serial(), 0x55aa55aau);

    KtVec<ValidPtr> v(2);
    EXPECT_EQ(v[1].serial(), 0x55555555u); // new vector slots hold the unset pattern
}

TEST_F(ValidPtrTest, SerialsStartAtOneAndRise) {
    int a = 0, b = 0;
    // Building a handle from a pointer takes a serial from the registry even without registering
    // it.
    ValidPtr pa(&a, 1);
    ValidPtr pb(&b, 1);
    EXPECT_EQ(pa.serial(), 1u);
    EXPECT_EQ(pb.serial(), 2u);
    EXPECT_EQ(reg.next_serial(), 3u);
}

TEST_F(ValidPtrTest, AddressKeepsItsFullWidth) {
    auto big = std::make_unique<int>(0);
    ValidPtr p(big.get(), 1);
    EXPECT_EQ(p.pointer(), big.get());
    EXPECT_EQ(ValidPtr(uintptr_t{0x7fff'1234'5678'9abc}, 1, 9).address(), 0x7fff'1234'5678'9abcu);
}

TEST_F(ValidPtrTest, RegisterTwiceKeepsOneEntry) {
    int a = 0;
    ValidPtr p(&a, 1);
    reg.register_ptr(p);
    reg.register_ptr(p);
    EXPECT_EQ(reg.entries().num_elems(), 1);
    EXPECT_TRUE(reg.is_live(p));
    EXPECT_TRUE(p.is_valid());
    EXPECT_EQ(p.checked(), &a);
}

TEST_F(ValidPtrTest, IdentityIsTheSerial) {
    int a = 0;
    ValidPtr p(&a, 1);
    reg.register_ptr(p);
    // Address 0 and kind 77 differ, yet the same serial counts as live; the same address with the
    // next serial does not.
    EXPECT_TRUE(reg.is_live(ValidPtr(0, 77, p.serial()))); // address and kind not compared
    EXPECT_FALSE(reg.is_live(ValidPtr(reinterpret_cast<uintptr_t>(&a), 1, p.serial() + 1)));
}

TEST_F(ValidPtrTest, UnregisteredObjectIsNotLiveEvenAtAReusedAddress) {
    auto first = std::make_unique<int>(1);
    ValidPtr old_ref(first.get(), 1);
    reg.register_ptr(old_ref);
    uintptr_t address = old_ref.address();
    reg.unregister(old_ref);
    first.reset();
    EXPECT_FALSE(reg.is_live(old_ref));

    // A new object at the same address has a new serial: the old reference stays dead.
    ValidPtr new_ref(address, 1, reg.next_serial());
    reg.register_ptr(new_ref);
    EXPECT_TRUE(reg.is_live(new_ref));
    EXPECT_FALSE(reg.is_live(old_ref));
    EXPECT_NE(new_ref.serial(), old_ref.serial());
    reg.unregister(old_ref); // not there: nothing happens
    EXPECT_TRUE(reg.is_live(new_ref));
}

TEST_F(ValidPtrTest, FreeEntriesAreReusedBeforeAppending) {
    int a = 0, b = 0, c = 0;
    ValidPtr pa(&a, 1), pb(&b, 2), pc(&c, 3);
    reg.register_ptr(pa);
    reg.register_ptr(pb);
    // Unregistering turns the entry into a free one in place, with the null serial and kind -1.
    // The table does not shrink, and the next registration reuses that entry.
    reg.unregister(pa);
    EXPECT_EQ(reg.entries().num_elems(), 2);
    EXPECT_EQ(reg.entries()[0].serial(), ValidPtr::kNullSerial);
    EXPECT_EQ(reg.entries()[0].kind(), -1);
    reg.register_ptr(pc);
    EXPECT_EQ(reg.entries().num_elems(), 2);
    EXPECT_EQ(reg.entries()[0].serial(), pc.serial());
    EXPECT_TRUE(reg.is_live(pb));
    EXPECT_TRUE(reg.is_live(pc));
}

TEST_F(ValidPtrTest, SpecialPatternsAreNeverLive) {
    int a = 0;
    ValidPtr p(&a, 1);
    reg.register_ptr(p);
    reg.unregister(p); // leaves a free entry
    ValidPtr null = ValidPtr::null_object(1);
    // Registering a null-object handle does not make it live. The unset and free patterns are not
    // live either, even with a freed entry in the table.
    reg.register_ptr(null);
    EXPECT_FALSE(reg.is_live(null));
    EXPECT_FALSE(reg.is_live(ValidPtr()));
    EXPECT_FALSE(reg.is_live(ValidPtr::free_entry()));
}

TEST_F(ValidPtrTest, KindOfAnswersTheFirstEntryWithTheAddress) {
    int a = 0, b = 0;
    reg.register_ptr(ValidPtr(&a, 1));
    reg.register_ptr(ValidPtr(&b, -1));
    reg.register_ptr(ValidPtr(&a, 5));
    // kind_of scans in order and answers with the first entry holding the address, so the kind 5
    // registration of a is never seen; an unknown address gives -1.
    EXPECT_EQ(reg.kind_of(&a), 1);
    EXPECT_EQ(reg.kind_of(&b), -1);
    int c = 0;
    EXPECT_EQ(reg.kind_of(&c), -1);
    EXPECT_EQ(reg.kind_of(reinterpret_cast<void*>(ValidPtr::kNullAddress)), -1);
}

TEST_F(ValidPtrTest, RegistrationFollowsTheObjectsLifetime) {
    ValidPtr ref;
    {
        int object = 0;
        // Registers the object while it lives and unregisters it at scope end, so the copied
        // handle turns invalid.
        ValidPtrRegistration self(&object, 4);
        ref = self.vp();
        EXPECT_TRUE(ref.is_valid());
        EXPECT_EQ(reg.kind_of(&object), 4);
    }
    EXPECT_FALSE(ref.is_valid());
}

TEST_F(ValidPtrTest, SeparateRegistriesDoNotShareState) {
    ValidPtrRegistry local;
    int a = 0;
    // make hands out the local registry's serials, and registering there leaves the shared table
    // empty.
    ValidPtr p = local.make(&a, 1);
    EXPECT_EQ(p.serial(), 1u);
    local.register_ptr(p);
    EXPECT_TRUE(local.is_live(p));
    EXPECT_EQ(reg.entries().num_elems(), 0);
}

TEST_F(ValidPtrTest, VectorFindAndHashUseTheSerial) {
    int a = 0;
    ValidPtr p(&a, 1);
    KtVec<ValidPtr> v(0, false, true);
    v.append(ValidPtr(&a, 2));
    v.append(p);
    // Address 0, kind 0 and the same serial still find index 1, skipping index 0, which shares the
    // address; the hash likewise ignores address and kind.
    EXPECT_EQ(v.find(ValidPtr(0, 0, p.serial())), 1);
    EXPECT_EQ(KtHash<ValidPtr>()(ValidPtr(0, 9, p.serial())), KtHash<ValidPtr>()(p));
}

} // namespace
} // namespace kavox
