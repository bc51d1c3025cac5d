// Copies one file or folder through the file operation layer, for timing against cp and rsync:
//   copy_driver SRC DST   copies SRC to DST/<name of SRC>, as `cp -a SRC DST/` does.

#include <cstdio>
#include <string>

#include "core/sync/FileOperation.h"

namespace {

class StderrObserver : public pellow::FileOperationObserver {
  public:
    pellow::ErrorAnswer fileError(const pellow::FileError& error) override {
        std::fprintf(stderr, "%s: reason %d: %s\n", error.path().c_str(),
                     static_cast<int>(error.reason()), error.code().message().c_str());
        return pellow::ErrorAnswer::Skip;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: copy_driver SRC DST\n");
        return 2;
    }
    std::string source = argv[1];
    while (source.size() > 1 && source.back() == '/') source.pop_back();
    const std::size_t slash = source.rfind('/');
    pellow::FileRequest request;
    request.op = pellow::FileOp::Copy;
    request.sourceRoot = slash == std::string::npos ? "." : source.substr(0, slash + 1);
    request.destinationRoot = argv[2];
    request.items = {{slash == std::string::npos ? source : source.substr(slash + 1)}};
    StderrObserver observer;
    const pellow::FileOperationSummary summary = pellow::runFileOperation(request, observer);
    return summary.done == 1 ? 0 : 1;
}
