#pragma once
// Everything an application of the Quarn SDK includes. The QOI functions,
// named like those of the reference QOI coder, come with Quarn/Qoi.h alone.
#include "Quarn/Exceptions.h"
#include "Quarn/Export.h"
#include "Quarn/FeatureStream.h"
#include "Quarn/GenApiCustom.h"
#include "Quarn/IBuffer.h"
#include "Quarn/IChunkData.h"
#include "Quarn/ICompressedImage.h"
#include "Quarn/IDevice.h"
#include "Quarn/IImage.h"
#include "Quarn/IImageCallback.h"
#include "Quarn/ImageFactory.h"
#include "Quarn/Packing.h"
#include "Quarn/PixelFormat.h"
#include "Quarn/QLogger.h"
