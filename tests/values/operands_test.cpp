// Loading operands in their roles, the halts of misused operands, result
// stacks, groups over record buffers, arrays, and clearing.
#include <cstring>

#include "values_fixture.h"

namespace {

using namespace values;
using values_test::FakeScreen;
using values_test::ValuesTest;

// Drives loads, stores, assignments and clears through descriptors of many shapes and checks the
// bytes, values or halt codes that result. A load or store names its place by a Descriptor: a
// variable, constant, array element, indirect slot, stack, record group or screen field. Halts are
// observed through halt_code, which runs a lambda and yields the code it stopped with. Several
// tests share one raw buffer between a descriptor and the test body, so a store can be checked
// byte by byte. Result stacks live in rt, so within a test the order of pushes and pops matters.
TEST_F(ValuesTest, OperandsThatCannotPlayTheirRoleHalt) {
    IndirectSlot empty;
    std::vector<std::uint8_t> storage(20);
    // Five LONGs of 4 bytes fill the 20 bytes, so indexes 1 to 5 are valid and the cases with 0
    // and 6 sit just outside each end.
    Descriptor array = Descriptor::dimensioned(storage, FieldLayout::long_field(0), 5);
    struct Case {
        const char* what;
        Descriptor d;
        Role role;
        int code;
    } cases[] = {
        {"constant as destination", Descriptor::long_constant(1), Role::destination, 1001},
        {"string constant as destination", Descriptor::string_constant("x"), Role::destination,
         1001},
        {"data file as source", Descriptor::not_a_value(), Role::source, 1000},
        {"data file as destination", Descriptor::not_a_value(), Role::destination, 1001},
        {"unresolved indirect", Descriptor::indirect(empty), Role::source, 1011},
        {"index 0", Descriptor::element(array, 0), Role::source, 1011},
        {"index past the end", Descriptor::element(array, 6), Role::destination, 1011},
        {"element of a non-array", Descriptor::element(Descriptor::make_long(), 1), Role::source,
         1011},
        {"empty LONG stack", Descriptor::long_stack(), Role::source, 1000},
        {"empty REAL stack", Descriptor::real_stack(), Role::source, 1000},
        {"empty STRING stack", Descriptor::string_stack(), Role::source, 1000},
    };
    for (const auto& c : cases) {
        // The role decides the code for the same operand: the data file halts with 1000 as a
        // source but 1001 as a destination. Index and indirection failures give 1011 in both roles
        // tried here.
        EXPECT_EQ(halt_code([&] { load_value(*rt, c.d, c.role); }), c.code) << c.what;
        // The halt leaves the error code at 72 for the halt handler's screen.
        EXPECT_EQ(rt->error(), runtime::error::run_time_halt) << c.what;
    }
    // Clearing writes to its operand, so a constant is refused with the code of a bad destination.
    EXPECT_EQ(halt_code([&] { clear_value(*rt, Descriptor::long_constant(3), 0); }), 1001);
}

TEST_F(ValuesTest, IndirectReferencesFollowTheirSlot) {
    Descriptor a = Descriptor::make_long(5), b = Descriptor::make_long(9);
    IndirectSlot slot{&a};
    // The descriptor refers to the slot and not to the slot's present target. That is why via,
    // built while the slot named a, stores into b once the slot is changed.
    Descriptor via = Descriptor::indirect(slot);
    EXPECT_EQ(long_of(via), 5);
    slot.target = &b;
    store_value(*rt, long_value(11), via);
    EXPECT_EQ(long_of(b), 11);
    // A slot that names itself is unresolvable, not an endless loop.
    IndirectSlot loop;
    Descriptor self = Descriptor::indirect(loop);
    // The target has to be set after self exists, since self is built from the same slot. The load
    // must end with 1011, as for a slot with no target.
    loop.target = &self;
    EXPECT_EQ(halt_code([&] { load_value(*rt, self, Role::source); }), 1011);
}

TEST_F(ValuesTest, ResultStacks) {
    push_long(*rt, 1);
    push_long(*rt, 2);
    // The last value pushed comes off first, so 2 precedes 1.
    EXPECT_EQ(pop_long(*rt), 2);
    EXPECT_EQ(pop_long(*rt), 1);
    // A string result is cut to 255 characters on its way through the stack, so the last 45 of
    // these 300 are lost.
    push_string(*rt, std::string(300, 'z'));
    EXPECT_EQ(pop_string(*rt), std::string(255, 'z'));
    // Writing a stack slot pushes the converted datum; reading pops it.
    store_value(*rt, text_value(" 77 "), Descriptor::long_stack());
    Descriptor r = Descriptor::make_real();
    // Using the stack as a source takes the 77 off it and converts it to REAL, which is why the
    // LONG stack must be empty afterwards.
    assign_value(*rt, Descriptor::long_stack(), r);
    EXPECT_DOUBLE_EQ(real_of(r), 77.0);
    EXPECT_TRUE(rt->stacks().longs.empty());
    // Popping an empty stack directly halts with the same 1000 as loading from one.
    EXPECT_EQ(halt_code([&] { pop_real(*rt); }), 1000);
}

// The fax-list output record and a nested group over one buffer.
TEST_F(ValuesTest, GroupsOverARecordBuffer) {
    using F = FieldLayout;
    std::vector<std::uint8_t> buffer(20, '?');
    // Member offsets count from the start of the whole buffer, not of the group. The group covers
    // bytes 4 to 11; its STRING takes 4 to 6 and its LONG 7 to 10, leaving byte 11 to no member.
    F inner = F::group_field(4, 8, {F::string_field(4, 3), F::long_field(7)});
    Descriptor rec = Descriptor::group_over(
        buffer, {F::short_field(0), F::string_field(2, 2), inner, F::real_field(12)});
    EXPECT_EQ(rec.members().size(), 4u);
    ASSERT_EQ(rec.member_count(), 6u);  // the nested header counts, then its own members
    // The flat order puts a group's header before its members: SHORT, STRING, group, inner STRING,
    // inner LONG, REAL. Hence flat[3] starts at byte 4 and flat[4] is the LONG.
    auto flat = rec.flat_members();
    EXPECT_EQ(flat[2].kind(), DescriptorKind::group);
    EXPECT_EQ(flat[3].bytes().data(), buffer.data() + 4);
    EXPECT_EQ(flat[4].kind(), DescriptorKind::long_var);

    // The whole group reads and writes as one STRING of its length.
    Value whole = load_value(*rt, rec, Role::source);
    EXPECT_EQ(whole.type, ValueType::string_var);
    EXPECT_EQ(whole.length, 20);
    // The 26 letters are cut to the group's 20 bytes, overwriting numeric members with raw text.
    assign_text(*rt, "abcdefghijklmnopqrstuvwxyz", rec);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "abcdefghijklmnopqrst");

    // Members still work one by one.
    store_value(*rt, long_value(-2), flat[4]);
    // -2 is FE FF FF FF with the low byte first, so it fills bytes 7 to 10 and both ends are
    // checked.
    EXPECT_EQ(buffer[7], 0xFE);
    EXPECT_EQ(buffer[10], 0xFF);

    // A LONG at offset 18 would end at byte 22, past the 20-byte buffer, so the layout is refused
    // when the group is built.
    EXPECT_THROW(Descriptor::group_over(buffer, {F::long_field(18)}), std::invalid_argument);
}

TEST_F(ValuesTest, ClearingARecordWithSettingZero) {
    using F = FieldLayout;
    auto pattern = std::make_shared<const Picture>(*Picture::pattern("P### ###-####P"));
    Descriptor rec = Descriptor::make_record(
        {F::string_field(0, 5), F::long_field(5), F::picture_field(9, pattern), F::byte_field(21),
         F::short_field(22), F::group_field(24, 30, {F::string_field(24, 10).times(3)}),
         F::decimal_field(54, 3, 2), F::real_field(57)});
    // Filling with a value that is neither zero nor a blank makes a byte that the clear misses
    // show up in the comparison.
    std::fill(rec.bytes().begin(), rec.bytes().end(), std::uint8_t{0x5A});
    clear_value(*rt, rec, 0);
    std::vector<std::uint8_t> want(65, 0);
    // Only text becomes blanks: the STRING at 0, the 12 cells of the picture string at 9 and the 3
    // x 10 bytes of the repeated STRING at 24. The picture is not applied, or its digit cells
    // would hold zeros. Numeric members stay zero.
    std::memset(want.data(), ' ', 5);
    std::memset(want.data() + 9, ' ', 12);
    std::memset(want.data() + 24, ' ', 30);
    EXPECT_EQ(std::vector<std::uint8_t>(rec.bytes().begin(), rec.bytes().end()), want);
}

TEST_F(ValuesTest, ClearSettingsOfEveryKind) {
    auto date = std::make_shared<const Picture>(Picture::date(1, '/'));
    struct Case {
        Descriptor d;
        // In these cases -1 asks for the lowest value, 1 for the highest and 0 for zero or blank.
        // The low end mirrors the high one: a SHORT goes to 0x8001, which is -32767, and not to
        // -32768.
        int setting;
        std::vector<std::uint8_t> want;
    } cases[] = {
        {Descriptor::make_byte(7), -1, {0}},
        {Descriptor::make_byte(7), 1, {255}},
        {Descriptor::make_short(7), -1, {0x01, 0x80}},
        {Descriptor::make_short(7), 1, {0xFF, 0x7F}},
        {Descriptor::make_long(7), -1, {0x01, 0x00, 0x00, 0x80}},
        {Descriptor::make_long(7), 1, {0xFF, 0xFF, 0xFF, 0x7F}},
        {Descriptor::make_real(7), -1, {0xB0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF}},
        {Descriptor::make_real(7), 1, {0xB0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0x7F}},
        {Descriptor::make_real(7), 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {Descriptor::make_decimal(3, 1), -1, {0x89, 0x99, 0x90}},
        {Descriptor::make_decimal(3, 2), 1, {0x09, 0x99, 0x99}},
        {Descriptor::make_decimal(3, 2), 0, {0, 0, 0}},
        {Descriptor::make_string(3), -1, {0, 0, 0}},
        {Descriptor::make_string(3), 1, {255, 255, 255}},
        {Descriptor::make_string(3), 0, {' ', ' ', ' '}},
        // A picture string receives the fill bytes without formatting.
        {Descriptor::make_picture_string(date), 1, std::vector<std::uint8_t>(8, 255)},
        {Descriptor::make_picture_string(date), -1, std::vector<std::uint8_t>(8, 0)},
    };
    for (auto& c : cases) {
        std::fill(c.d.bytes().begin(), c.d.bytes().end(), std::uint8_t{0x33});
        clear_value(*rt, c.d, c.setting);
        EXPECT_EQ(std::vector<std::uint8_t>(c.d.bytes().begin(), c.d.bytes().end()), c.want)
            << "kind " << static_cast<int>(c.d.kind()) << " setting " << c.setting;
    }
    // Entry 7 is the REAL with setting 1. The tolerance is tiny beside 1.8e308 and lets the stored
    // bytes fall slightly short of the largest double.
    EXPECT_NEAR(real_of(cases[7].d), 1.7976931348623e308, 1e295);
}

TEST_F(ValuesTest, ArraysClearEveryElementAndIndexFromOne) {
    std::vector<std::uint8_t> storage(12, 0x33);
    Descriptor a = Descriptor::dimensioned(storage, FieldLayout::long_field(0), 3);
    clear_value(*rt, a, 1);
    // Clearing the unindexed array reaches all three elements, although loading it unindexed gives
    // just the first.
    for (std::size_t i = 1; i <= 3; ++i) EXPECT_EQ(long_of(Descriptor::element(a, i)), 2147483647);
    store_value(*rt, long_value(-9), Descriptor::element(a, 2));
    EXPECT_EQ(long_of(Descriptor::element(a, 2)), -9);
    // Element 2 begins at byte (2 - 1) x 4 = 4, and the low byte of -9 is 0xF7.
    EXPECT_EQ(storage[4], 0xF7);
    // Without an index the array names its first element.
    EXPECT_EQ(long_of(a), 2147483647);
    // Clearing through an element touches that element alone, so the -9 beside it must survive.
    clear_value(*rt, Descriptor::element(a, 3), 0);
    EXPECT_EQ(long_of(Descriptor::element(a, 3)), 0);
    EXPECT_EQ(long_of(Descriptor::element(a, 2)), -9);
}

TEST_F(ValuesTest, ClearingScreenFieldsDisplaysTheFill) {
    FakeScreen screen;
    rt->set_screen_fields(&screen);
    clear_value(*rt, Descriptor::screen_text(2, 3, 4, 7), 0);
    // The clear must reach the screen as exactly one write; the assertion also guards the index
    // below.
    ASSERT_EQ(screen.writes.size(), 1u);
    EXPECT_EQ(screen.writes[0].text, "    ");
}

TEST_F(ValuesTest, MembersOfARecordOutliveItsDescriptor) {
    std::vector<Descriptor> members;
    {
        using F = FieldLayout;
        Descriptor rec = Descriptor::make_record(
            {F::string_field(0, 4), F::group_field(4, 8, {F::long_field(4).times(2)})});
        // The copied descriptors must keep the record's storage alive by themselves, because rec
        // is destroyed at the end of this block.
        members = rec.flat_members();
    }
    // The STRING, the group header and the repeated LONG make three; times(2) gives one array
    // member, not two.
    ASSERT_EQ(members.size(), 3u);
    assign_text(*rt, "abcdef", members[0]);
    EXPECT_EQ(text_of(members[0]), "abcd");
    store_value(*rt, long_value(-3), Descriptor::element(members[2], 2));
    EXPECT_EQ(long_of(Descriptor::element(members[2], 2)), -3);
    // Element 1 was not written, so it still holds the zero a new record starts with.
    EXPECT_EQ(long_of(Descriptor::element(members[2], 1)), 0);
}

TEST_F(ValuesTest, ProgramVariablesStartBlankOrZero) {
    Descriptor name = Descriptor::make_string(40), sent = Descriptor::make_long();
    EXPECT_EQ(text_of(name), std::string(40, ' '));
    EXPECT_EQ(long_of(sent), 0);
    // A STRING of nothing but blanks counts as false, just as a zero LONG does.
    EXPECT_EQ(value_truth(*rt, name), 0);
    EXPECT_EQ(value_truth(*rt, sent), 0);
}

}  // namespace
