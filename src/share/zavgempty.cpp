// Keeps the core library non-empty while its folders are filled.
namespace zav_core_placeholder {}
