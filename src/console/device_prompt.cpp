// The device prompt: its box, the failure described in the options table's
// words, the answer letters, and what each answer does.
#include "console/device_prompt.h"

namespace console {

namespace {

using Options = runtime::OptionsTable;

namespace prompt {
constexpr Box box{7, 12, 9, 54};
constexpr int text_column = 14;
constexpr int action_row = 11;
constexpr int choice_column = 30;
constexpr int retry_row = 11, abort_row = 12, fail_row = 13, ignore_row = 14;
constexpr int cursor_column = 21;  // just after "Action:"
constexpr std::uint8_t blink = 0x80;
constexpr std::string_view printer_prefix = "PRN";
constexpr std::size_t device_name_width = 8;
constexpr int abort_exit_code = 0;
}  // namespace prompt

// Position of each answer among the options table's letters.
enum Answer { abort_answer = 0, retry_answer = 1, ignore_answer = 2, fail_answer = 3 };

// Matches on the prefix, so a longer device name that begins with it counts as the printer too. A
// disk failure never does, whatever its name holds.
bool is_printer(const platform::CriticalError& e) {
    return e.is_device &&
           e.device_name.substr(0, prompt::printer_prefix.size()) == prompt::printer_prefix;
}

// The printer has its own wording for kind 2 and for kinds not listed; the other kinds read the
// same for every device.
std::string failure_text(const Options& o, const platform::CriticalError& e) {
    const bool printer = is_printer(e);
    switch (e.kind) {
        case 0:
            return std::string(o.text(Options::failure_kind0));
        case 2:
            return std::string(o.text(printer ? Options::printer_failure : Options::failure_kind2));
        case 4:
            return std::string(o.text(Options::failure_kind4));
        case 8:
            return std::string(o.text(Options::failure_kind8));
        case 9:
            return std::string(o.text(Options::failure_kind9));
        default:
            return std::string(
                o.text(printer ? Options::printer_failure : Options::general_failure));
    }
}

std::string device_name(const Options& o, const platform::CriticalError& e) {
    std::string name =
        is_printer(e) ? std::string(o.text(Options::printer_failure)) : e.device_name;
    // resize both pads and cuts, so the name fills exactly eight columns: "COM1" gets four
    // trailing spaces, and a longer printer text loses its end.
    name.resize(prompt::device_name_width, ' ');
    return name;
}

// A choice written over the box keeps the box's colours; its key letter blinks.
void write_choice(platform::Display& d, int row, std::string_view text) {
    int column = prompt::choice_column;
    for (unsigned char ch : text) {
        if (column > platform::text_columns) break;
        d.put_character(row, column++, ch);
    }
    // The key letter is taken to be the second character of the choice, at column 31; a shorter
    // text has no letter to mark. The blink bit is added to the attribute already in the cell, so
    // 0x1F becomes 0x9F and the colours stay.
    if (text.size() >= 2) {
        const int letter = prompt::choice_column + 1;
        d.put_attribute(row, letter,
                        static_cast<std::uint8_t>(d.cell(row, letter).attribute | prompt::blink));
    }
}

std::optional<Answer> answer_for(const Options& o, int code, bool device) {
    if (!is_character(code)) return std::nullopt;
    // Both the typed character and the table's letter go through the table's own upper-casing, so
    // either case is accepted.
    const std::uint8_t typed = o.to_upper(static_cast<std::uint8_t>(code));
    for (int i = 0; i < 4; ++i) {
        const auto letter = static_cast<std::uint8_t>(o.answer_letter(i));
        if (o.to_upper(letter) != typed) continue;
        // The index becomes the answer directly, so the order of Answer must match the order of
        // the letters in the options table.
        const auto a = static_cast<Answer>(i);
        // Fail and ignore are not offered for a disk. The search continues rather than ending, so
        // a later answer with the same letter could still match.
        if (!device && (a == fail_answer || a == ignore_answer)) continue;
        return a;
    }
    return std::nullopt;
}

}  // namespace

// The device case is tested first, then the allocation table, and what remains is an ordinary disk
// read or write. That last heading is joined from the drive letter, a colon and the operation's
// words.
FailureDescription describe_failure(const Options& o, const platform::CriticalError& e) {
    if (e.is_device)
        return {9, std::string(o.text(Options::device_heading)) + device_name(o, e),
                failure_text(o, e)};
    if (e.allocation_table)
        return {8, std::string(o.text(Options::fat_heading)),
                std::string(o.text(Options::fat_text))};
    std::string heading(o.text(Options::disk_heading));
    heading += e.drive;
    heading += ':';
    heading += o.text(Options::operation_joiner);
    heading += o.text(e.writing ? Options::write_operation : Options::read_operation);
    return {9, heading, failure_text(o, e)};
}

platform::CriticalAnswer device_prompt(Traps& traps, const platform::CriticalError& e) {
    // Nobody answers while a halt is recorded or the program is asked to
    // end: the operation fails back to the program, which then ends.
    if (traps.dumping() || traps.keyboard().termination()) return platform::CriticalAnswer::fail;
    const Options& o = traps.runtime().options();
    platform::Display& d = traps.display();

    // The cells under the box and its shadow have to be saved before draw_box overwrites them; the
    // restore near the end depends on it.
    SavedCells under(d, traps.with_shadow(prompt::box));
    const SavedCursor cursor(d);
    traps.draw_box(prompt::box);
    const FailureDescription what = describe_failure(o, e);
    traps.write(what.first_row, prompt::text_column, what.first);
    traps.write(what.first_row + 1, prompt::text_column, what.second);
    traps.write(prompt::action_row, prompt::text_column, o.text(Options::action_label));
    write_choice(d, prompt::retry_row, o.text(Options::retry_choice));
    write_choice(d, prompt::abort_row, o.text(Options::abort_choice));
    // These two rows match the filter in answer_for: what is not shown for a disk is not accepted
    // for one either.
    if (e.is_device) {
        write_choice(d, prompt::fail_row, o.text(Options::fail_choice));
        write_choice(d, prompt::ignore_row, o.text(Options::ignore_choice));
    }
    d.set_cursor(prompt::action_row, prompt::cursor_column);
    d.set_cursor_shape(platform::CursorShape::underline);
    d.show_cursor(true);

    Answer answer = retry_answer;
    {
        // While the poll is held, a request to end does not end the program in the middle of the
        // file operation; read_key returns key::none instead. The scope closes before the answer
        // is acted on.
        const Traps::PollScope no_poll(traps, Traps::PollMode::hold);
        for (;;) {
            const int code = traps.console().read_key();
            if (code == key::none) {
                // Fail is used here even for a disk, where the operator cannot choose it, so that
                // the operation returns instead of being retried.
                answer = fail_answer;
                break;
            }
            if (auto a = answer_for(o, code, e.is_device)) {
                answer = *a;
                break;
            }
            // Asking again as if for a device finds the letters of the two hidden choices. On a
            // disk failure those are ignored silently, while other unusable keys earn the tone.
            const bool unshown_letter =
                is_character(code) && !e.is_device && answer_for(o, code, true);
            if (!unshown_letter) traps.console().error_tone();
        }
    }

    // Indexed by Answer, so its order must follow the enum and not the order of the rows in the
    // box.
    static constexpr std::size_t chosen_slot[4] = {Options::abort_choice, Options::retry_choice,
                                                   Options::ignore_choice, Options::fail_choice};
    traps.write(prompt::action_row, prompt::cursor_column, o.text(chosen_slot[answer]));
    d.show_cursor(false);
    // The chosen word is flushed before the restore puts the old cells back over it; with a single
    // flush at the end it would not be seen.
    d.flush();
    under.restore();
    cursor.restore(d);
    d.flush();

    switch (answer) {
        case abort_answer:
            // The error code has to be set before end_program, which does not return, so control
            // does not run on into the retry case.
            traps.runtime().set_error(runtime::error::critical_error_abort);
            traps.end_program(prompt::abort_exit_code);
        case retry_answer:
            return platform::CriticalAnswer::retry;
        case ignore_answer:
            return platform::CriticalAnswer::ignore;
        case fail_answer:
            return platform::CriticalAnswer::fail;
    }
    return platform::CriticalAnswer::fail;
}

}  // namespace console
