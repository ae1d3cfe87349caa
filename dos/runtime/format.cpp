// printf and its kin: %d %i %u %x %X %o %c %s %p %%, with the flags "-" and "0", a
// width, a precision for strings, and the sizes hh, h, l, z.
#include <cstdint>
#include <cstdio>

namespace {

// Output target shared by the helpers below: a stream when file is set, otherwise the array text
// of size bytes. count goes up for every character in both cases, so it can serve as the result
// even when output is cut short.
struct sink {
    FILE* file;    // or into text:
    char* text;
    size_t size;
    size_t count;  // characters produced, written or not
    bool failed;
};

void emit(sink& s, char c)
{
    // The stream comes first; after one failed fputc nothing more is sent to it, but counting goes
    // on and vfprintf reports the failure at the end. For an array, count + 1 < size keeps the
    // last place for the terminator: size 8 stores indexes 0 to 6, and size 0 stores nothing,
    // where size - 1 would wrap round.
    if (s.file != nullptr) {
        if (!s.failed && std::fputc(c, s.file) == EOF)
            s.failed = true;
    } else if (s.count + 1 < s.size) {
        s.text[s.count] = c;
    }
    ++s.count;
}

void pad(sink& s, char c, int n)
{
    // A zero or negative n writes nothing, so field need not check whether the text is already
    // wider than the width.
    for (; n > 0; --n)
        emit(s, c);
}

// Lays out one conversion as spaces, sign, zeros, body, spaces, with at most one of the three
// fills used. body is taken by length and needs no terminator.
void field(sink& s, const char* body, int length, const char* sign, bool left, bool zero, int width)
{
    int sign_length = 0;
    while (sign[sign_length] != '\0')
        ++sign_length;
    const int fill = width - length - sign_length;
    if (!left && !zero)
        pad(s, ' ', fill);
    for (const char* p = sign; *p != '\0'; ++p)
        emit(s, *p);
    // Zeros go between sign and digits: "%05d" of -42 has fill 5 - 2 - 1 = 2 and gives "-0042".
    // With "-" given as well, left wins and the fill is spaces at the end.
    if (!left && zero)
        pad(s, '0', fill);
    for (int i = 0; i < length; ++i)
        emit(s, body[i]);
    if (left)
        pad(s, ' ', fill);
}

// While a conversion is parsed, f stays on the last character used and f[1] is the one looked at,
// so the loop's own ++f moves on correctly after each conversion.
int format(sink& s, const char* f, va_list args)
{
    for (; *f != '\0'; ++f) {
        if (*f != '%') {
            emit(s, *f);
            continue;
        }
        bool left = false, zero = false;
        for (;; ++f) {
            if (f[1] == '-')
                left = true;
            else if (f[1] == '0')
                zero = true;
            else
                break;
        }
        // A precision of -1 means none was given; a bare "." sets it to 0, so "%.s" prints no
        // characters.
        int width = 0, precision = -1;
        if (f[1] == '*') {
            width = va_arg(args, int);
            ++f;
        }
        while (f[1] >= '0' && f[1] <= '9')
            width = width * 10 + (*++f - '0');
        if (f[1] == '.') {
            ++f;
            precision = 0;
            if (f[1] == '*') {
                precision = va_arg(args, int);
                ++f;
            }
            while (f[1] >= '0' && f[1] <= '9')
                precision = precision * 10 + (*++f - '0');
        }
        while (f[1] == 'h' || f[1] == 'l' || f[1] == 'z')
            ++f; // int, long and size_t are all 32 bits here
        const char conversion = *++f;
        // Eleven places are the most a 32-bit value needs, in octal: 4294967295 is 37777777777.
        char digits[12];
        int n = 0;
        const char* sign = "";
        unsigned long value = 0;
        unsigned base = 10;
        switch (conversion) {
        case '%':
            emit(s, '%');
            // Here continue belongs to the outer for loop and skips the number output below the
            // switch; only the numeric cases break out to it.
            continue;
        case 'c': {
            const char c = static_cast<char>(va_arg(args, int));
            field(s, &c, 1, "", left, false, width);
            continue;
        }
        case 's': {
            const char* text = va_arg(args, const char*);
            if (text == nullptr)
                text = "(null)";
            int length = 0;
            while (text[length] != '\0' && (precision < 0 || length < precision))
                ++length;
            field(s, text, length, "", left, false, width);
            continue;
        }
        case 'd':
        case 'i': {
            const long v = va_arg(args, long);
            // Negating as unsigned keeps the lowest long defined: -2147483648 becomes 2147483648,
            // which a signed negation could not hold.
            value = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
            if (v < 0)
                sign = "-";
            break;
        }
        case 'u': value = va_arg(args, unsigned long); break;
        case 'o': value = va_arg(args, unsigned long); base = 8; break;
        case 'x':
        case 'X': value = va_arg(args, unsigned long); base = 16; break;
        case 'p':
            value = reinterpret_cast<std::uintptr_t>(va_arg(args, void*));
            base = 16;
            // Passed as the sign, the prefix stays ahead of any zero fill.
            sign = "0x";
            break;
        default: // not a conversion: shown as it stands
            emit(s, '%');
            emit(s, conversion);
            // The format ended inside a conversion and f is on its terminator; going round the
            // loop again would step past it.
            if (conversion == '\0')
                return static_cast<int>(s.count);
            continue;
        }
        const char* const alphabet = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        char reversed[12];
        // Digits come out lowest first and are turned round afterwards; the test at the end lets 0
        // give one digit.
        do {
            reversed[n++] = alphabet[value % base];
            value /= base;
        } while (value != 0);
        for (int i = 0; i < n; ++i)
            digits[i] = reversed[n - 1 - i];
        field(s, digits, n, sign, left, zero, width);
    }
    return static_cast<int>(s.count);
}

} // namespace

extern "C" {

int vfprintf(FILE* f, const char* format_text, va_list args)
{
    sink s{f, nullptr, 0, 0, false};
    const int n = format(s, format_text, args);
    return s.failed ? -1 : n;
}

int vsnprintf(char* to, size_t size, const char* format_text, va_list args)
{
    sink s{nullptr, to, size, 0, false};
    const int n = format(s, format_text, args);
    // The terminator goes after the text if it fitted, else in the last byte. "capture-810000"
    // into 8 bytes leaves "capture" and returns 14, the full length. With size 0, to is never
    // touched and may be null.
    if (size != 0)
        to[s.count < size ? s.count : size - 1] = '\0';
    return n;
}

int printf(const char* format_text, ...)
{
    va_list args;
    va_start(args, format_text);
    const int n = vfprintf(stdout, format_text, args);
    va_end(args);
    return n;
}

int snprintf(char* to, size_t size, const char* format_text, ...)
{
    va_list args;
    va_start(args, format_text);
    const int n = vsnprintf(to, size, format_text, args);
    va_end(args);
    return n;
}

} // extern "C"
