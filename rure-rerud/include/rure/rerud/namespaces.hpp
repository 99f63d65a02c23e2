// Inside namespace rure, the name `rerud` finds this library's namespace rure::rerud before the
// suite's ::rerud. These aliases keep `rerud::base::…`, `rerud::graph::…` and the other suite
// libraries' names meaning the suite libraries in every file of the rure libraries that reads
// them after this header (in a unity unit, every file after the first that included it).
#pragma once

namespace rerud::ai {}
namespace rerud::base {}
namespace rerud::desktop {}
namespace rerud::graph {}
namespace rerud::mcp {}
namespace rerud::remote {}
namespace rerud::sqlite {}
namespace rerud::support {}
namespace rerud::window {}

namespace rure::rerud {
namespace ai = ::rerud::ai;
namespace base = ::rerud::base;
namespace desktop = ::rerud::desktop;
namespace graph = ::rerud::graph;
namespace mcp = ::rerud::mcp;
namespace remote = ::rerud::remote;
namespace sqlite = ::rerud::sqlite;
namespace support = ::rerud::support;
namespace window = ::rerud::window;
}  // namespace rure::rerud
