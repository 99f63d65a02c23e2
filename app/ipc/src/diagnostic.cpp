#include "rure/app/ipc/diagnostic.hpp"

namespace rure::app::ipc::diagnostic {

void Writer::open(std::string_view name, bool braces) {
    out_ += name;
    out_ += braces ? " {" : "(";
    ++depth_;
    first_.push_back(true);
}

void Writer::begin_item(bool braces) {
    if (expanded_) {
        out_ += '\n';
        out_.append(4 * depth_, ' ');
    } else if (!first_.back()) {
        out_ += ", ";
    } else if (braces) {
        out_ += ' ';
    }
    first_.back() = false;
}

void Writer::end_item() {
    if (expanded_) out_ += ',';
}

void Writer::close(bool braces) {
    --depth_;
    first_.pop_back();
    if (expanded_) {
        out_ += '\n';
        out_.append(4 * depth_, ' ');
    } else if (braces) {
        out_ += ' ';
    }
    out_ += braces ? '}' : ')';
}

}  // namespace rure::app::ipc::diagnostic
