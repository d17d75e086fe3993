#pragma once

// Base types shared by every GenICam module: texts, text lists and exceptions.
#include "GCBase/GCException.h"
#include "GCBase/GCString.h"
