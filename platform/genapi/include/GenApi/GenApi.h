#pragma once
// Types of this library keep default visibility in code built with hidden visibility.
#pragma GCC visibility push(default)

// Everything an application needs to build and use node maps.
#include "GenICam.h"
#include "GenApi/ChunkAdapterGEV.h"
#include "GenApi/EventAdapterGEV.h"
#include "GenApi/FeatureBag.h"
#include "GenApi/Interfaces.h"
#include "GenApi/NodeCallback.h"
#include "GenApi/NodeMapFactory.h"
#include "GenApi/Pointer.h"
#include "GenApi/Types.h"

#pragma GCC visibility pop
