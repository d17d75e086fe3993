#pragma once
// Debian's reference QOI coder (libqoi-dev), an oracle for tests and
// benchmarks only: its functions and record are renamed so that they sit
// beside libquarn's qoi_encode and qoi_decode. ReferenceQoi.c compiles it.
#define qoi_desc reference_qoi_desc
#define qoi_encode reference_qoi_encode
#define qoi_decode reference_qoi_decode
#define QOI_NO_STDIO
#include <qoi.h>
#undef qoi_desc
#undef qoi_encode
#undef qoi_decode
