// The tools' command line through the C library's getopt_long, so that
// they take options exactly as the other programs of the host do.
#include "platform/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// getopt_long reports an option by an int: the short letter where there is
// one, else a number past every letter.
constexpr int long_only_base = 256;

int code_of(const OptionSpec& spec, std::size_t index) {
    return spec.short_name ? static_cast<unsigned char>(spec.short_name)
                           : long_only_base + static_cast<int>(index);
}

const OptionSpec* spec_of(std::span<const OptionSpec> specs, int code) {
    for (std::size_t i = 0; i < specs.size(); ++i)
        if (code_of(specs[i], i) == code) return &specs[i];
    return nullptr;
}

std::string quoted(std::string_view name) {
    return "'" + std::string(name) + "'";
}

// The name the user typed, up to an '=' of an attached value.
std::string typed_name(const char* arg) {
    std::string_view a(arg);
    return std::string(a.substr(0, a.find('=')));
}

// "--e" is ambiguous when more than one long name starts with "e".
std::string unknown_long(std::span<const OptionSpec> specs, const std::string& typed) {
    const std::string_view stem = std::string_view(typed).substr(2);
    std::string candidates;
    int count = 0;
    for (const auto& s : specs) {
        if (s.long_name.empty() || s.long_name.substr(0, stem.size()) != stem) continue;
        candidates += (count++ ? ", --" : "--") + std::string(s.long_name);
    }
    if (count > 1) return "ambiguous option " + quoted(typed) + " (" + candidates + ")";
    return "unknown option " + quoted(typed);
}

// The name of the spec in the form the argument used.
std::string form_name(const OptionSpec& spec, const char* arg) {
    const bool long_form = std::strncmp(arg, "--", 2) == 0 && !spec.long_name.empty();
    return long_form ? "--" + std::string(spec.long_name) : std::string("-") + spec.short_name;
}

}  // namespace

CommandLine parse_command_line(std::string_view program, const std::vector<std::string>& args,
                               std::span<const OptionSpec> specs) {
    CommandLine out;
    // getopt_long moves the pointers of its array about; the texts stay ours.
    std::vector<std::string> texts;
    texts.reserve(args.size() + 1);
    texts.emplace_back(program);
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(texts.size());

    // '-': operands come back in their place as code 1, whatever
    // POSIXLY_CORRECT says; ':': a missing value is told apart.
    std::string shorts = "-:";
    std::vector<option> longs;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const OptionSpec& s = specs[i];
        if (s.short_name) {
            shorts += s.short_name;
            if (s.takes_value) shorts += ':';
        }
        if (!s.long_name.empty()) {
            // The names are views; getopt wants terminated strings that live
            // as long as the table.
            longs.push_back(
                {nullptr, s.takes_value ? required_argument : no_argument, nullptr, code_of(s, i)});
        }
    }
    std::vector<std::string> long_names;
    long_names.reserve(specs.size());
    for (std::size_t i = 0, j = 0; i < specs.size(); ++i) {
        if (specs[i].long_name.empty()) continue;
        long_names.emplace_back(specs[i].long_name);
        longs[j++].name = long_names.back().c_str();
    }
    longs.push_back({nullptr, 0, nullptr, 0});

    opterr = 0;
    optind = 0;  // a fresh start, for every call
    for (;;) {
        int long_index = -1;
        const int c = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), &long_index);
        if (c == -1) break;
        const char* current = argv[std::min(std::max(optind - 1, 1), argc - 1)];
        if (c == 1) {
            out.operands.emplace_back(optarg);
            continue;
        }
        if (c == ':') {
            const OptionSpec* s = spec_of(specs, optopt);
            out.error = "option " + quoted(s ? form_name(*s, current) : std::string(current)) +
                        " needs a value";
            return out;
        }
        if (c == '?') {
            const OptionSpec* s = optopt ? spec_of(specs, optopt) : nullptr;
            if (s && std::strncmp(current, "--", 2) == 0) {
                out.error =
                    "option " + quoted("--" + std::string(s->long_name)) + " takes no value";
            } else if (optopt && optopt < long_only_base) {
                out.error =
                    "unknown option " + quoted(std::string("-") + static_cast<char>(optopt));
            } else {
                out.error = unknown_long(specs, typed_name(current));
            }
            return out;
        }
        const OptionSpec* s = spec_of(specs, c);
        if (!s) continue;  // cannot happen: every code is one of ours
        ParsedOption p{
            s->id,
            long_index >= 0 ? "--" + std::string(s->long_name) : std::string("-") + s->short_name,
            {}};
        if (s->takes_value) {
            // A value in an argument of its own that looks like an option is
            // the next option, and this one has none.
            const bool separate = optarg == argv[optind - 1];
            if (separate && optarg[0] == '-' && optarg[1] != '\0') {
                out.error = "option " + quoted(p.name) + " needs a value";
                return out;
            }
            p.value = optarg;
        }
        out.options.push_back(std::move(p));
    }
    for (int i = optind; i < argc; ++i) out.operands.emplace_back(argv[i]);
    return out;
}

}  // namespace platform
