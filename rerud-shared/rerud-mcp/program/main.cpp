// rerud-mcp: the suite's MCP server, started by AI clients over standard input and output.
#include <rerud/mcp/program.hpp>

int main(int argc, char** argv) { return rerud::mcp::program::run(argc, argv); }
