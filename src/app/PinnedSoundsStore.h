#pragma once

// The store lives with the pinned shelf that shows it; the shared state owns the one instance.
#include "mainwindow/shelf/PinnedSoundsStore.h"
