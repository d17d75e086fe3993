#pragma once
// The SDK logger's three sinks, process-wide: the console, the text file
// "quarn_<time>.log" and the JSON file "quarn_<time>.log.json". They outlive
// any one logger object, so a later logger starts them again.
namespace Quarn::LogSinks {

void startConsole();
void startJsonFile();
void startTextFile();
// JSON file, console, text file: each writes out what it holds before the next stops.
void stopAll();
// Hands the text to each running sink: JSON file, console, text file.
void feed(const char* text);

} // namespace Quarn::LogSinks
