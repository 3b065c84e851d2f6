#pragma once

namespace lumeret::SelfCheck {

// The Pro Tools-safe names, and that a transfer of a file whose name is not clean is a copy under a
// clean name while a clean file is transferred in place. Works in its own temporary folder (the
// renderer's cache included); throws SelfCheckError, or a file or render error unchanged.
void proToolsNames();
// The renamed-file match of the single-file refresh on candidate siblings that exist only as values.
void singleFileRefresh();

}  // namespace lumeret::SelfCheck
