#pragma once

// Every text the command gives of its own; the readers' and the writer's come inside the
// failures they return. The command prints them as they stand: they are part of its contract
// and are never reworded.
namespace tp::command {

// The name a usage line shows when the process was started without one.
inline constexpr char kProgramName[] = "tintpress";

// The option parser's lines: a help request or an error prints the usage line after it.
inline constexpr char kUsage[] = "Usage of %s:";
inline constexpr char kBadFlagSyntax[] = "bad flag syntax: %s";
inline constexpr char kFlagNotDefined[] = "flag provided but not defined: -%s";

// Not exactly two operands.
inline constexpr char kSyntax[] = "Syntax: tintpress in out";

// The step that failed goes in front of its error's text.
inline constexpr char kOpenIn[] = "open(in): ";
inline constexpr char kDecodeIn[] = "decode(in): ";
inline constexpr char kEncodeOut[] = "encode(out): ";
inline constexpr char kOpenOut[] = "open(out): ";

// A file's errors read "<op> <name>: <text>" (FileOpError), the name as typed.
inline constexpr char kOpOpen[] = "open";
inline constexpr char kOpRead[] = "read";
inline constexpr char kOpWrite[] = "write";
// The process could not be confined though the system offers the means: the run is refused
// before the input's first byte is read. What failed follows, then the system's text.
inline constexpr char kCannotConfine[] = "confine: the process could not be confined: ";
inline constexpr char kWhatLandlock[] = "landlock";
inline constexpr char kWhatFilter[] = "seccomp filter";
inline constexpr char kWhatNoNewPrivileges[] = "no_new_privs";
inline constexpr char kWhatNamePage[] = "output name";
inline constexpr char kWhatStandardInput[] = "standard input";
inline constexpr char kWhatPersonality[] = "personality";

// A conversion in place keeps the file's original bytes until the output is written, to put them
// back should a write fail; without the memory for them it is refused before the file is touched.
inline constexpr char kCannotKeepOriginal[] =
    "not enough memory to keep the original bytes of a conversion in place";

// Texts of the command's own where the system's message would mislead or there is none.
inline constexpr char kShortWrite[] = "short write";
inline constexpr char kIsADirectory[] = "is a directory";
inline constexpr char kNoSystemText[] = "winapi error #%u";  // Windows, a code without a message

}  // namespace tp::command
