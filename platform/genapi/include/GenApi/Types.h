#pragma once
// Types of this library keep default visibility in code built with hidden visibility.
#pragma GCC visibility push(default)

#include <cstdint>
#include <vector>

#include "GCBase/GCString.h"

namespace GenApi_3_3_TAVIX {

using GenICam_3_3_TAVIX::gcstring;
using GenICam_3_3_TAVIX::gcstring_vector;

// Access of a node: not implemented, not available, write only, read only, read and write.
enum EAccessMode { NI = 0, NA = 1, WO = 2, RO = 3, RW = 4, _UndefinedAccesMode = 5, _CycleDetectAccesMode = 6 };

enum EVisibility { Beginner = 0, Expert = 1, Guru = 2, Invisible = 3, _UndefinedVisibility = 99 };

enum ECachingMode { NoCache = 0, WriteThrough = 1, WriteAround = 2, _UndefinedCachingMode = 3 };

enum ERepresentation {
    Linear = 0,
    Logarithmic = 1,
    Boolean = 2,
    PureNumber = 3,
    HexNumber = 4,
    IPV4Address = 5,
    MACAddress = 6,
    _UndefinedRepresentation = 7
};

enum EEndianess { BigEndian = 0, LittleEndian = 1, _UndefinedEndian = 2 };

enum ESign { Signed = 0, Unsigned = 1, _UndefinedSign = 2 };

enum ENameSpace { Custom = 0, Standard = 1, _UndefinedNameSpace = 2 };

enum EStandardNameSpace { None = 0, IIDC = 1, GEV = 2, CL = 3, USB = 4, _UndefinedStandardNameSpace = 5 };

enum ESlope { Increasing = 0, Decreasing = 1, Varying = 2, Automatic = 3, _UndefinedESlope = 4 };

enum EDisplayNotation { fnAutomatic = 0, fnFixed = 1, fnScientific = 2, _UndefinedEDisplayNotation = 3 };

enum EYesNo { No = 0, Yes = 1, _UndefinedYesNo = 2 };

typedef enum _EInterfaceType {
    intfIValue = 0,
    intfIBase = 1,
    intfIInteger = 2,
    intfIBoolean = 3,
    intfICommand = 4,
    intfIFloat = 5,
    intfIString = 6,
    intfIRegister = 7,
    intfICategory = 8,
    intfIEnumeration = 9,
    intfIEnumEntry = 10,
    intfIPort = 11
} EInterfaceType;

typedef enum _EIncMode { noIncrement = 0, fixedIncrement = 1, listIncrement = 2 } EIncMode;

// When a node callback runs: while the node map's lock is still held, or after it is released.
typedef enum _ECallbackType { cbPostInsideLock = 1, cbPostOutsideLock = 2 } ECallbackType;

// Declared content of a description handed to the node-map factory. The factory also
// recognises a ZIP archive by its signature, whatever is declared.
typedef enum _EContentType { ContentType_Auto = 0, ContentType_Xml = 1, ContentType_ZippedXml = 2 } EContentType_t;

// Use of a preprocessed-description cache; accepted for compatibility, no cache is kept.
typedef enum _ECacheUsage {
    CacheUsage_Automatic = 0,
    CacheUsage_ForceWrite = 1,
    CacheUsage_ForceRead = 2,
    CacheUsage_Ignore = 3
} ECacheUsage_t;

// Which links GetChildren/GetParents follow.
enum ELinkType { ctParentOf, ctReadingChildren, ctWritingChildren, ctInvalidatingChildren, ctDependingNodes };

class INode;
class IValue;

using node_vector = std::vector<INode*>;
using value_vector = std::vector<IValue*>;
using NodeList_t = node_vector;
using FeatureList_t = value_vector;
using StringList_t = gcstring_vector;
using int64_autovector_t = std::vector<int64_t>;
using double_autovector_t = std::vector<double>;

} // namespace GenApi_3_3_TAVIX

namespace GenApi = GenApi_3_3_TAVIX;

#pragma GCC visibility pop
