/*
 * Builds the GenApi XML of the simulated camera, plain and zipped, and places both forms in the
 * camera's memory. Build fills the markers of the template, packs the result with libzip in a
 * memory buffer and assigns the two addresses; Url then turns an address and a size into register
 * text, so it needs a description that Build returned. The register addresses and pixel format
 * values in the template repeat the constants of the feature namespace and the bootstrap map as
 * plain text, so a change on one side has to be made on the other too.
 */
#include "sim/DeviceDescription.h"

#include <cstdio>
#include <stdexcept>
#include <zip.h>

namespace quarn::sim {
namespace {

// Written for this simulator: the features a GigE Vision camera describes for a
// producer and an SDK to find (identity, image format, acquisition, transport layer).
constexpr const char* kXmlTemplate = R"XML(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="@MODEL@" VendorName="@VENDOR@" ToolTip="Simulated GigE Vision camera for tests"
    StandardNameSpace="GEV" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"
    MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="5A3E1D20-7C41-4F5B-9A0E-1C2B3D4E5F60" VersionGuid="5A3E1D20-7C41-4F5B-9A0E-1C2B3D4E5F61"
    xmlns="http://www.genicam.org/GenApi/Version_1_1"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
    xsi:schemaLocation="http://www.genicam.org/GenApi/Version_1_1 http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd">
  <Category Name="Root" NameSpace="Standard">
    <pFeature>DeviceControl</pFeature>
    <pFeature>ImageFormatControl</pFeature>
    <pFeature>AcquisitionControl</pFeature>
    <pFeature>TransportLayerControl</pFeature>
  </Category>

  <Category Name="DeviceControl" NameSpace="Standard">
    <pFeature>DeviceVendorName</pFeature>
    <pFeature>DeviceModelName</pFeature>
    <pFeature>DeviceVersion</pFeature>
    <pFeature>DeviceManufacturerInfo</pFeature>
    <pFeature>DeviceSerialNumber</pFeature>
    <pFeature>DeviceUserID</pFeature>
  </Category>
  <StringReg Name="DeviceVendorName" NameSpace="Standard">
    <Address>0x0048</Address><Length>32</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </StringReg>
  <StringReg Name="DeviceModelName" NameSpace="Standard">
    <Address>0x0068</Address><Length>32</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </StringReg>
  <StringReg Name="DeviceVersion" NameSpace="Standard">
    <Address>0x0088</Address><Length>32</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </StringReg>
  <StringReg Name="DeviceManufacturerInfo" NameSpace="Standard">
    <Address>0x00A8</Address><Length>48</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </StringReg>
  <StringReg Name="DeviceSerialNumber" NameSpace="Standard">
    <Address>0x00D8</Address><Length>16</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </StringReg>
  <StringReg Name="DeviceUserID" NameSpace="Standard">
    <Streamable>Yes</Streamable>
    <Address>0x00E8</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  </StringReg>

  <Category Name="ImageFormatControl" NameSpace="Standard">
    <pFeature>Width</pFeature>
    <pFeature>Height</pFeature>
    <pFeature>OffsetX</pFeature>
    <pFeature>OffsetY</pFeature>
    <pFeature>WidthMax</pFeature>
    <pFeature>HeightMax</pFeature>
    <pFeature>PixelFormat</pFeature>
    <pFeature>PayloadSize</pFeature>
  </Category>
  <Integer Name="Width" NameSpace="Standard">
    <pIsLocked>TLParamsLocked</pIsLocked><Streamable>Yes</Streamable>
    <pValue>WidthReg</pValue><Min>16</Min><pMax>WidthMax</pMax><Inc>4</Inc>
  </Integer>
  <IntReg Name="WidthReg">
    <Address>0xA000</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <Integer Name="Height" NameSpace="Standard">
    <pIsLocked>TLParamsLocked</pIsLocked><Streamable>Yes</Streamable>
    <pValue>HeightReg</pValue><Min>16</Min><pMax>HeightMax</pMax><Inc>2</Inc>
  </Integer>
  <IntReg Name="HeightReg">
    <Address>0xA004</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <Integer Name="OffsetX" NameSpace="Standard">
    <Streamable>Yes</Streamable>
    <pValue>OffsetXReg</pValue><Min>0</Min><Max>4096</Max><Inc>4</Inc>
  </Integer>
  <IntReg Name="OffsetXReg">
    <Address>0xA008</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <Integer Name="OffsetY" NameSpace="Standard">
    <Streamable>Yes</Streamable>
    <pValue>OffsetYReg</pValue><Min>0</Min><Max>4096</Max><Inc>2</Inc>
  </Integer>
  <IntReg Name="OffsetYReg">
    <Address>0xA00C</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <IntReg Name="WidthMax" NameSpace="Standard">
    <Address>0xA02C</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <IntReg Name="HeightMax" NameSpace="Standard">
    <Address>0xA030</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <Enumeration Name="PixelFormat" NameSpace="Standard">
    <pIsLocked>TLParamsLocked</pIsLocked><Streamable>Yes</Streamable>
    <EnumEntry Name="Mono8" NameSpace="Standard"><Value>0x01080001</Value></EnumEntry>
    <EnumEntry Name="Mono16" NameSpace="Standard"><Value>0x01100007</Value></EnumEntry>
    <EnumEntry Name="BayerRG8" NameSpace="Standard"><Value>0x01080009</Value></EnumEntry>
    <EnumEntry Name="RGB8" NameSpace="Standard"><Value>0x02180014</Value></EnumEntry>
    <pValue>PixelFormatReg</pValue>
  </Enumeration>
  <IntReg Name="PixelFormatReg">
    <Address>0xA010</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <IntReg Name="PayloadSize" NameSpace="Standard">
    <Address>0xA014</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>

  <Category Name="AcquisitionControl" NameSpace="Standard">
    <pFeature>AcquisitionMode</pFeature>
    <pFeature>AcquisitionStart</pFeature>
    <pFeature>AcquisitionStop</pFeature>
    <pFeature>ExposureTime</pFeature>
    <pFeature>Gain</pFeature>
  </Category>
  <Enumeration Name="AcquisitionMode" NameSpace="Standard">
    <Streamable>Yes</Streamable>
    <EnumEntry Name="Continuous" NameSpace="Standard"><Value>0</Value></EnumEntry>
    <EnumEntry Name="SingleFrame" NameSpace="Standard"><Value>1</Value></EnumEntry>
    <EnumEntry Name="MultiFrame" NameSpace="Standard"><Value>2</Value></EnumEntry>
    <pValue>AcquisitionModeReg</pValue>
  </Enumeration>
  <IntReg Name="AcquisitionModeReg">
    <Address>0xA018</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <Command Name="AcquisitionStart" NameSpace="Standard">
    <pValue>AcquisitionStartReg</pValue><CommandValue>1</CommandValue>
  </Command>
  <IntReg Name="AcquisitionStartReg">
    <Address>0xA01C</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <Command Name="AcquisitionStop" NameSpace="Standard">
    <pValue>AcquisitionStopReg</pValue><CommandValue>1</CommandValue>
  </Command>
  <IntReg Name="AcquisitionStopReg">
    <Address>0xA020</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <FloatReg Name="ExposureTime" NameSpace="Standard">
    <Streamable>Yes</Streamable>
    <Address>0xA024</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Endianess>BigEndian</Endianess><Unit>us</Unit>
  </FloatReg>
  <FloatReg Name="Gain" NameSpace="Standard">
    <Streamable>Yes</Streamable>
    <Address>0xA028</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Endianess>BigEndian</Endianess><Unit>dB</Unit>
  </FloatReg>

  <Category Name="TransportLayerControl" NameSpace="Standard">
    <pFeature>TLParamsLocked</pFeature>
    <pFeature>GevHeartbeatTimeout</pFeature>
    <pFeature>GevTimestampTickFrequency</pFeature>
    <pFeature>GevSCPSPacketSize</pFeature>
    <pFeature>GevSCPD</pFeature>
    <pFeature>GevSCPHostPort</pFeature>
    <pFeature>GevSCDA</pFeature>
  </Category>
  <IntReg Name="TLParamsLocked" NameSpace="Standard">
    <Visibility>Invisible</Visibility>
    <Address>0xA034</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <IntReg Name="GevHeartbeatTimeout" NameSpace="Standard">
    <Address>0x0938</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <IntReg Name="GevTimestampTickFrequency" NameSpace="Standard">
    <Address>0x093C</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <MaskedIntReg Name="GevSCPSPacketSize" NameSpace="Standard">
    <Address>0x0D04</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <LSB>15</LSB><MSB>0</MSB><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </MaskedIntReg>
  <IntReg Name="GevSCPD" NameSpace="Standard">
    <Address>0x0D08</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <MaskedIntReg Name="GevSCPHostPort" NameSpace="Standard">
    <Address>0x0D00</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <LSB>15</LSB><MSB>0</MSB><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </MaskedIntReg>
  <IntReg Name="GevSCDA" NameSpace="Standard">
    <Address>0x0D18</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>

@EXTRA@
  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>
)XML";

// Works on its own copy of the text. from must not be empty: an empty string is found at every
// position, and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the marker
    // itself is not expanded again. After 3 characters inserted at position 10 it resumes at 13.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// An archive in memory with one deflated file.
std::vector<uint8_t> ZipOneFile(const std::string& name, const std::string& content) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* archiveSource = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (archiveSource == nullptr) throw std::runtime_error("zip: cannot create a buffer");
    // Closing or discarding the archive gives up one reference to its source. This extra one keeps
    // the buffer alive afterwards, so that the finished bytes can be read back.
    zip_source_keep(archiveSource);
    // The buffer holds no archive yet, so the open needs ZIP_CREATE to succeed.
    zip_t* archive = zip_open_from_source(archiveSource, ZIP_CREATE | ZIP_TRUNCATE, &error);
    // The last argument 0 leaves the text with the caller. libzip keeps only the pointer and reads
    // from it in zip_close, so content has to stay alive and unchanged until then.
    zip_source_t* file = archive ? zip_source_buffer(archive, content.data(), content.size(), 0) : nullptr;
    // zip_file_add returns the index of the new entry or -1, and the first entry of an empty
    // archive gets index 0, so comparing with 0 tests for success. The same index then selects the
    // entry for deflate at level 9; a second file would need its own.
    const bool added = file != nullptr && zip_file_add(archive, name.c_str(), file, ZIP_FL_ENC_UTF_8) == 0 &&
                       zip_set_file_compression(archive, 0, ZIP_CM_DEFLATE, 9) == 0;
    if (!added && file != nullptr) zip_source_free(file);
    // Compression and writing happen in zip_close, so success is known only after it. If the entry
    // could not be added, the archive is discarded unwritten and the comma expression yields
    // false, which skips the reading below.
    const bool closed = archive != nullptr && (added ? zip_close(archive) == 0 : (zip_discard(archive), false));
    std::vector<uint8_t> bytes;
    if (closed && zip_source_open(archiveSource) == 0) {
        // The length is the position after a seek to the end; the seek back makes the read start
        // at the first byte.
        zip_source_seek(archiveSource, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(archiveSource);
        zip_source_seek(archiveSource, 0, SEEK_SET);
        // zip_source_tell gives -1 on failure. Cast to size_t that would ask for an enormous
        // vector, so it becomes 0 and ends in the throw below.
        bytes.resize(size > 0 ? static_cast<size_t>(size) : 0);
        const zip_int64_t read = zip_source_read(archiveSource, bytes.data(), bytes.size());
        if (read != size) bytes.clear();
        zip_source_close(archiveSource);
    }
    zip_source_free(archiveSource);
    zip_error_fini(&error);
    // An empty vector stands for a failure in any of the steps above. A finished archive cannot be
    // mistaken for one, because even the smallest ZIP file has an end record.
    if (bytes.empty()) throw std::runtime_error("zip: cannot build the archive");
    return bytes;
}

// Makes text fit for the double-quoted attributes of the template. Each input character is handled
// once, so the ampersand that begins an inserted entity is not escaped again. An apostrophe passes
// unchanged, which XML allows inside double quotes.
std::string XmlEscaped(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            // Other bytes pass as they are, so a non-ASCII name has to arrive in UTF-8, the
            // encoding the XML declares.
            default: escaped += c;
        }
    }
    return escaped;
}

// Rounds up to a multiple of 256: adding 0xFF carries into the next block unless the value is on a
// boundary already, and the mask clears the low 8 bits. 0x1234 gives 0x1300, while 0x1300 and 0
// stay.
uint32_t AlignUp(size_t value) { return static_cast<uint32_t>((value + 0xFF) & ~size_t{0xFF}); }

}  // namespace

// Address and length are hexadecimal without a 0x prefix, and the length is the exact size of the
// chosen form, not the rounded one used for placing it. A plain text of 0x1234 bytes gives
// Local:quarn_camsim.xml;10000;1234.
std::string DeviceDescription::Url(DescriptionForm form) const {
    const bool zip = form == DescriptionForm::kZipped;
    // Swaps whatever follows the last dot. Without a dot rfind gives npos, substr keeps the whole
    // name, and .zip is appended to it.
    const std::string name = zip ? fileName.substr(0, fileName.rfind('.')) + ".zip" : fileName;
    // Two semicolons, up to 8 digits of a 32-bit address, up to 16 of a 64-bit size and the
    // terminator make 27 characters.
    char location[40];
    std::snprintf(location, sizeof location, ";%x;%zx", zip ? zippedAddress : plainAddress,
                  zip ? zipped.size() : xml.size());
    return "Local:" + name + location;
}

// The order of the steps matters: the XML must be complete before it is zipped, and both sizes
// must be known before the placement is checked. Throws when the archive cannot be built or the
// forms do not fit, so a caller does not get a half-filled description.
DeviceDescription DeviceDescription::Build(const std::string& modelName, const std::string& vendorName,
                                           const std::string& extraFeatures) {
    DeviceDescription description;
    description.fileName = "quarn_camsim.xml";
    // The names are escaped because they land in attributes; the extra features are XML nodes and
    // must not be. They go in last, so marker text inside them is left alone.
    description.xml = Replace(Replace(Replace(kXmlTemplate, "@MODEL@", XmlEscaped(modelName)), "@VENDOR@",
                                      XmlEscaped(vendorName)),
                              "@EXTRA@", extraFeatures);
    // The entry inside the archive keeps the .xml name; only the URL of the zipped form ends in
    // .zip.
    description.zipped = ZipOneFile(description.fileName, description.xml);
    description.plainAddress = kMemoryBase;
    // The archive starts at the first 256-byte boundary behind the plain text, so the two do not
    // overlap. With 0x1234 bytes of XML the text fills 0x10000 to 0x11233 and the archive starts
    // at 0x11300.
    description.zippedAddress = kMemoryBase + AlignUp(description.xml.size());
    // The archive lies last, so checking its end covers the plain text too. The end is exclusive:
    // a last byte at 0x3FFFF still fits. Both forms and the gap between them share 0x30000 bytes.
    if (description.zippedAddress + description.zipped.size() > kMemoryEnd)
        throw std::length_error("the description does not fit the camera's memory");
    return description;
}

// The cases have to match the PixelFormat entries of the template; a format added only there gets
// 0 here, and a size multiplied by it becomes 0. A row of 640 pixels takes 640 bytes in Mono8,
// 1280 in Mono16 and 1920 in RGB8.
uint32_t BytesPerPixel(uint32_t pixelFormat) {
    switch (pixelFormat) {
        case feature::kPixelFormatMono8:
        // A Bayer pixel carries a single colour sample, so it takes as much room as a grey one.
        case feature::kPixelFormatBayerRG8:
            return 1;
        case feature::kPixelFormatMono16:
            return 2;
        case feature::kPixelFormatRGB8:
            return 3;
        default:
            return 0;
    }
}

}  // namespace quarn::sim
