// Test helper: a second process writing the core store.
//   rerud-graph-test-writer <container> <count> <tag>
// Appends <count> events and queues <count> actions, each in its own transaction.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <rerud/graph/core_store.hpp>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <container> <count> <tag>\n", argv[0]);
        return 2;
    }
    using namespace rerud::graph;
    auto store = CoreStore::open(argv[1]);
    if (!store) {
        std::fprintf(stderr, "open: %s\n", store.error().to_string().c_str());
        return 1;
    }
    const int count = std::atoi(argv[2]);
    const std::string tag = argv[3];
    for (int i = 0; i < count; ++i) {
        auto seq = store.value().append_event("test.written", Urn(SuiteApp::rure, "probe", tag + "-" + std::to_string(i)),
                                              "{}", SuiteApp::rure);
        if (!seq) {
            std::fprintf(stderr, "append: %s\n", seq.error().to_string().c_str());
            return 1;
        }
        auto id = store.value().enqueue_action("rure.quickTrack", "{\"n\":" + std::to_string(i) + "}");
        if (!id) {
            std::fprintf(stderr, "enqueue: %s\n", id.error().to_string().c_str());
            return 1;
        }
    }
    return 0;
}
