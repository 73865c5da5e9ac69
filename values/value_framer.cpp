/*
 * Finds a serialized value's end incrementally: scan walks headers from pos_, each one read by
 * header, with its counted decimals read by counted, and close_finished_containers pops the open_
 * stack of element counts still due as values finish. When the input does not yet cover a header,
 * wait_for_ is recorded and scan returns without moving pos_, so the next call restarts at that
 * same header with more bytes. The value is complete when a non-container, or an empty container,
 * leaves open_ empty. After that, scan keeps answering complete until reset.
 */
#include "values/value_framer.h"

#include "values/serialize.h"

namespace kavox {

namespace {

// Tag of a back-reference: a counted decimal of digits only, with no body after it.
constexpr int kTagBackReference = 17;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_container_tag(int tag) {
    return tag == VC_SET || tag == VC_MAP || tag == VC_VECTOR || tag == VC_LIST || tag == VC_BAG;
}

} // namespace

// Forgets all progress, so the next scan starts at the first byte of a new value.
void ValueFramer::reset() {
    pos_ = 0;
    wait_for_ = 0;
    open_.clear();
    complete_ = false;
    examined_ = 0;
}

// A counted decimal is two digits giving n, then n bytes: "03123" yields value 123 and length 5.
// Missing bytes set wait_for_ to the end still needed. Without digits_only, non-digit bytes such
// as a sign are skipped rather than refused, so "02-7" gives 7.
ValueFramer::Step ValueFramer::counted(std::string_view input, size_t at, long& value,
                                       size_t& length, int max_digits, bool digits_only) {
    if (input.size() < at + 2) {
        wait_for_ = at + 2;
        return Step::wait;
    }
    examined_ += 2;
    if (!is_digit(input[at]) || !is_digit(input[at + 1]))
        return Step::bad;
    int n = (input[at] - '0') * 10 + (input[at + 1] - '0');
    // A zero count, or more digits than the limit allows, is refused at once.
    if (n == 0 || n > max_digits)
        return Step::bad;
    if (input.size() < at + 2 + static_cast<size_t>(n)) {
        wait_for_ = at + 2 + static_cast<size_t>(n);
        return Step::wait;
    }
    examined_ += n;
    value = 0;
    for (int i = 0; i < n; ++i) {
        char c = input[at + 2 + static_cast<size_t>(i)];
        if (!is_digit(c)) {
            if (digits_only)
                return Step::bad;
            continue;
        }
        value = value * 10 + (c - '0');
    }
    length = 2 + static_cast<size_t>(n);
    return Step::done;
}

// One value's tag and fixed part (a string's bytes included); `opened` when it starts a
// container with elements still to come.
ValueFramer::Step ValueFramer::header(std::string_view input, size_t& length, bool& opened) {
    opened = false;
    if (input.size() < pos_ + 2) {
        wait_for_ = pos_ + 2;
        return Step::wait;
    }
    examined_ += 2;
    if (!is_digit(input[pos_]) || !is_digit(input[pos_ + 1]))
        return Step::bad;
    int tag = (input[pos_] - '0') * 10 + (input[pos_ + 1] - '0');
    long number = 0;
    size_t field = 0;
    Step step = Step::done;
    switch (tag) {
    case VC_NIL:
        length = 2;
        return Step::done;
    case VC_INT:
        // One more digit than the other counts allow, which leaves room for a sign that counted
        // skips.
        step = counted(input, pos_ + 2, number, field, kMaxDecimalDigits + 1, false);
        length = 2 + field;
        return step;
    case kTagBackReference:
        step = counted(input, pos_ + 2, number, field, kMaxDecimalDigits, true);
        length = 2 + field;
        return step;
    case VC_STRING:
    case VC_FLOAT:
        step = counted(input, pos_ + 2, number, field, kMaxDecimalDigits, true);
        if (step != Step::done)
            return step;
        // The counted number is the byte length of the body that follows, so it is bounded before
        // any wait for those bytes.
        if (number > kMaxValueBytes || (tag == VC_FLOAT && (number < 1 || number > kMaxFloatText)))
            return Step::bad;
        length = 2 + field + static_cast<size_t>(number);
        if (input.size() < pos_ + length) {
            wait_for_ = pos_ + length;
            return Step::wait;
        }
        return Step::done;
    default:
        break;
    }
    // Any other tag, or a container nested deeper than the reader allows, is malformed from its
    // first bytes.
    if (!is_container_tag(tag) || open_.size() >= static_cast<size_t>(kMaxValueDepth))
        return Step::bad;
    step = counted(input, pos_ + 2, number, field, kMaxDecimalDigits, true);
    if (step != Step::done)
        return step;
    if (number > kMaxValueElements)
        return Step::bad;
    length = 2 + field;
    if (number > 0) {
        // A map of 2 pairs is due 4 values, keys and values alike. An empty container opens
        // nothing and counts as a finished value straight away.
        open_.push_back(tag == VC_MAP ? 2 * number : number);
        opened = true;
    }
    return Step::done;
}

// After a whole value: counts it against its container, closing every container that
// is now full. True when the outermost value is complete.
bool ValueFramer::close_finished_containers() {
    // With open_ = [2, 1], a finished value gives [2, 0], which pops to [2], then [1], and stops
    // there because the outer container still needs one value.
    while (!open_.empty()) {
        if (--open_.back() > 0)
            return false;
        open_.pop_back();
    }
    return true;
}

ValueFramer::Scan ValueFramer::scan(std::string_view input) {
    if (complete_)
        return Scan::complete;
    // Until the input reaches the size that a header waited for, nothing is examined again.
    if (input.size() < wait_for_)
        return Scan::incomplete;
    for (;;) {
        size_t length = 0;
        bool opened = false;
        switch (header(input, length, opened)) {
        case Step::wait:
            // A header that needs more bytes than a whole value may have can never be satisfied.
            return wait_for_ > static_cast<size_t>(kMaxValueBytes) ? Scan::malformed
                                                                   : Scan::incomplete;
        case Step::bad:
            return Scan::malformed;
        case Step::done:
            break;
        }
        pos_ += length;
        if (pos_ > static_cast<size_t>(kMaxValueBytes))
            return Scan::malformed;
        if (!opened && close_finished_containers()) {
            complete_ = true;
            return Scan::complete;
        }
    }
}

} // namespace kavox
