// The configuration records: config.json's indented patch, get_config's reply, and the arguments
// of set_config and handle_close_choice.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "gridlune/core/records/config.hpp"
#include "gridlune/records/text_reader.hpp"

namespace gridlune::records {
namespace {

// Checks how the configuration records become JSON and are read back, by comparing exact text,
// values and error messages. A patch is read in three ways: from_json takes raw text and reports
// line and column, from_value takes an already parsed tree, and from_args takes a command's
// payload and puts the argument and command names before the error. The full configuration is only
// written here and the close choice only read. The tables share the builders below, so a change to
// full_patch or only_close_hide moves the expected results of two tests.
Value parsed(std::string_view text) {
  auto v = parse_value(text);
  // EXPECT records the failure and lets the function go on. An ASSERT would not compile here,
  // because it returns without a value.
  EXPECT_TRUE(v.has_value()) << text;
  // The fallback keeps a failed parse from being dereferenced. The caller then works on a default
  // Value, so a bad literal may bring further failures after the first one.
  return v ? *v : Value{};
}

// Goes through the parsed tree, so the argument readers see values without text positions. That is
// why the errors expected from from_args end without a line and column.
InvokePayload payload(std::string_view text) {
  return InvokePayload::from_json(parsed(text));
}

// Sets the ten members a patch can hold, in the order in which they are written. The same patch is
// the expected result for the indented object and for the ten-element array, so a new member needs
// a place in both texts.
AppConfigPatch full_patch() {
  AppConfigPatch p;
  p.upload_telemetry = true;
  p.irm_module_enabled = false;
  p.irm_upload_rate_limit_bytes = 2097152;
  p.biz_server = "https://api.example.com";
  p.fs_server = "https://fs.example.com";
  p.telemetry_dir = "C:\\Users\\张三\\Documents\\gridlune\\telemetry";
  p.launch_at_login = true;
  p.minimize_to_tray_on_startup = false;
  p.close_behavior = CloseBehavior::Hide;
  p.update_channel = UpdateChannel::Nightly;
  return p;
}

AppConfigPatch only_close_hide() {
  AppConfigPatch p;
  p.close_behavior = CloseBehavior::Hide;
  return p;
}

// Picks two members that are not neighbours, to show that the writer leaves no gap or stray comma
// for the absent ones between them. The false value must still be written, because false is
// present and differs from absent.
AppConfigPatch upload_and_dir() {
  AppConfigPatch p;
  p.upload_telemetry = false;
  p.telemetry_dir = "D:/iRacing/telemetry";
  return p;
}

// One patch with its exact file text. The text is compared byte for byte, including the two-space
// indent and the missing newline at the end.
struct PatchCase {
  const char* name;
  AppConfigPatch patch;
  std::string_view text;
};

// The indented layout of config.json, read back by both readers.
TEST(AppConfigPatchForm, WritesIndentedAndReadsBack) {
  const PatchCase cases[] = {
      {"full", full_patch(), R"({
  "uploadTelemetry": true,
  "irmModuleEnabled": false,
  "irmUploadRateLimitBytes": 2097152,
  "bizServer": "https://api.example.com",
  "fsServer": "https://fs.example.com",
  "telemetryDir": "C:\\Users\\张三\\Documents\\gridlune\\telemetry",
  "launchAtLogin": true,
  "minimizeToTrayOnStartup": false,
  "closeBehavior": "hide",
  "updateChannel": "nightly"
})"},
      {"empty", AppConfigPatch{}, "{}"},
      {"one member", only_close_hide(), "{\n  \"closeBehavior\": \"hide\"\n}"},
      {"present members only", upload_and_dir(), R"({
  "uploadTelemetry": false,
  "telemetryDir": "D:/iRacing/telemetry"
})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Writing is checked against the literal first, and both readers then start from that literal,
    // not from the written result. A mistake shared by the writer and a reader therefore cannot
    // cancel itself out.
    EXPECT_EQ(c.patch.serialize(), c.text);
    EXPECT_EQ(AppConfigPatch::from_json(c.text), c.patch);
    // Takes the second route, through the value tree, which has to give the same patch as reading
    // the text directly.
    EXPECT_EQ(AppConfigPatch::from_value(parsed(c.text)), c.patch);
  }
  // Counts the bytes of the one-member text: 2 for the brace and newline, 2 for the indent, 15 for
  // the quoted key, 2 for colon and space, 6 for the quoted value, and 2 for the newline and
  // closing brace, 29 in total.
  EXPECT_EQ(only_close_hide().serialize().size(), 29u);
}

// The expected patch is compared whole, so a member that is filled by mistake fails the case just
// as a missing one does.
struct ReadCase {
  std::string_view text;
  AppConfigPatch patch;
};

TEST(AppConfigPatchForm, NullUnknownAndAbsentKeysLeaveMembersAbsent) {
  AppConfigPatch upload_only;
  upload_only.upload_telemetry = true;
  AppConfigPatch exit_stable;
  exit_stable.close_behavior = CloseBehavior::Exit;
  exit_stable.update_channel = UpdateChannel::Stable;
  // Expected result of the five-element array below. Position three is the rate limit and position
  // five is the file server. Zero and the empty string are real values here and must not be folded
  // into absent, which null and the missing tail stand for.
  AppConfigPatch sparse_array;
  sparse_array.irm_upload_rate_limit_bytes = 0;
  sparse_array.fs_server = "";

  // Keys match by exact case, so UploadTelemetry and closebehavior count as unknown and are
  // skipped with their values. An unknown key may even repeat, as extra does, while a repeated
  // known key is an error in the next test.
  const ReadCase cases[] = {
      {R"({"uploadTelemetry":null,"bizServer":null,"closeBehavior":null})", AppConfigPatch{}},
      {R"({"UploadTelemetry":true,"closebehavior":"hide","extra":{"a":[1,2,{}]}})",
       AppConfigPatch{}},
      {R"({"extra":1,"extra":2,"uploadTelemetry":true})", upload_only},
      {" \t\r\n{ \"uploadTelemetry\" : true } \r\n", upload_only},
      // The one-key object form of an enumeration.
      {R"({"closeBehavior":{"exit":null},"updateChannel":{ "stable" : null }})", exit_stable},
      // Array forms: missing trailing values are absent, null stands for absent.
      {"[true]", upload_only},
      {"[]", AppConfigPatch{}},
      {"[null,null,0,null,\"\"]", sparse_array},
      {R"([true,false,2097152,"https://api.example.com","https://fs.example.com",)"
       R"("C:\\Users\\张三\\Documents\\gridlune\\telemetry",true,false,"hide","nightly"])",
       full_patch()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AppConfigPatch::from_json(c.text), c.patch);
  }
}

// Holds the complete message, not a fragment, so the wording and the position are both fixed by
// the tables.
struct FaultCase {
  std::string_view text;
  std::string_view error;
};

// One faulty member loses the whole text.
TEST(AppConfigPatchForm, TextFaultsWithPositions) {
  // Columns count from 1 and mostly name the last byte read. In the first case the second key ends
  // at column 41, and it is a duplicate although the first value was null. For the rate limit,
  // 2097152.0 is refused although it is whole, -1 is a wrong value, and 18446744073709551616, one
  // above the largest u64, is taken as floating point and so has the wrong type. Empty input
  // reports column 0, and a byte order mark is not skipped.
  const FaultCase cases[] = {
      {R"({"uploadTelemetry":null,"uploadTelemetry":true})",
       "duplicate field `uploadTelemetry` at line 1 column 41"},
      {R"({"closeBehavior":"hide","bizServer":"x","closeBehavior":"hide"})",
       "duplicate field `closeBehavior` at line 1 column 55"},
      {R"({"closeBehavior":"Hide"})",
       "unknown variant `Hide`, expected one of `ask`, `hide`, `exit` at line 1 column 23"},
      {R"({"updateChannel":"beta"})",
       "unknown variant `beta`, expected `stable` or `nightly` at line 1 column 23"},
      {R"({"irmUploadRateLimitBytes":2097152.0})",
       "invalid type: floating point `2097152.0`, expected u64 at line 1 column 36"},
      {R"({"irmUploadRateLimitBytes":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 29"},
      {R"({"irmUploadRateLimitBytes":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 47"},
      {R"({"uploadTelemetry":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 25"},
      {R"({"bizServer":1})", "invalid type: integer `1`, expected a string at line 1 column 14"},
      {R"({"closeBehavior":5})", "expected value at line 1 column 18"},
      {R"({"closeBehavior":nul})", "expected ident at line 1 column 21"},
      {R"({"closeBehavior":{"hide":1}})",
       "invalid type: integer `1`, expected unit at line 1 column 26"},
      {R"({"closeBehavior":{"hide":null,"exit":null}})", "expected value at line 1 column 30"},
      {"[null,null,null,null,null,null,null,null,null,null,true]",
       "trailing characters at line 1 column 52"},
      {"[true,]", "trailing comma at line 1 column 7"},
      {"\"ask\"",
       "invalid type: string \"ask\", expected struct AppConfigPatch at line 1 column 5"},
      {"null", "invalid type: null, expected struct AppConfigPatch at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\n  \"uploadTelemetry\": true,\n  \"closeBehavior\": \"Hide\"\n}",
       "unknown variant `Hide`, expected one of `ask`, `hide`, `exit` at line 3 column 25"},
      {"{\n  \"launchAtLogin\": true\n}\n}", "trailing characters at line 4 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = AppConfigPatch::from_json(c.text);
    // The error may be read only when there is no value, so this has to be an ASSERT. It leaves
    // the test at once, and the later cases of the table do not run.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

// The patch sits under the key config of the payload. Object, array and one-key enumeration forms
// are accepted there as they are in the file text.
TEST(AppConfigPatchForm, SetConfigArgument) {
  AppConfigPatch upload_only;
  upload_only.upload_telemetry = true;
  AppConfigPatch exit_only;
  exit_only.close_behavior = CloseBehavior::Exit;

  EXPECT_EQ(AppConfigPatch::from_args(payload(R"({"config":{"closeBehavior":"hide"}})")),
            only_close_hide());
  EXPECT_EQ(AppConfigPatch::from_args(payload(R"({"config":[true]})")), upload_only);
  EXPECT_EQ(AppConfigPatch::from_args(payload(
                R"({"config":{"closeBehavior":{"exit":null},"other":1,"bizServer":null}})")),
            exit_only);

  // The tree reader words some faults differently from the text reader. A closeBehavior of 5 gives
  // "expected string or map" here but "expected value" in text, and an eleventh array element
  // gives "invalid length 11" here but "trailing characters" there. The lookup of config is
  // case-sensitive, so a payload with Config counts as having no such key.
  const FaultCase cases[] = {
      {R"({"config":null})", "invalid args `config` for command `set_config`: invalid type: "
                             "null, expected struct AppConfigPatch"},
      {R"({"config":"x"})", "invalid args `config` for command `set_config`: invalid type: "
                            "string \"x\", expected struct AppConfigPatch"},
      {R"({"Config":{}})", "invalid args `config` for command `set_config`: command set_config "
                           "missing required key config"},
      {R"({"config":[null,null,null,null,null,null,null,null,null,null,true]})",
       "invalid args `config` for command `set_config`: invalid length 11, expected fewer "
       "elements in array"},
      {R"({"config":{"closeBehavior":5}})", "invalid args `config` for command `set_config`: "
                                            "invalid type: integer `5`, expected string or map"},
      {R"({"config":{"closeBehavior":{}}})",
       "invalid args `config` for command `set_config`: invalid value: map, expected map with a "
       "single key"},
      {R"({"config":{"closeBehavior":{"hide":null,"exit":null}}})",
       "invalid args `config` for command `set_config`: invalid value: map, expected map with a "
       "single key"},
      {R"({"config":{"closeBehavior":{"hide":1}}})",
       "invalid args `config` for command `set_config`: invalid type: integer `1`, expected unit"},
      {R"({"config":{"irmUploadRateLimitBytes":2097152.0}})",
       "invalid args `config` for command `set_config`: invalid type: floating point "
       "`2097152.0`, expected u64"},
      {R"({"config":{"irmUploadRateLimitBytes":-1}})",
       "invalid args `config` for command `set_config`: invalid value: integer `-1`, expected "
       "u64"},
      // Members are met in the byte order of their keys: closeBehavior before uploadTelemetry.
      {R"({"config":{"uploadTelemetry":"yes","closeBehavior":"Hide"}})",
       "invalid args `config` for command `set_config`: unknown variant `Hide`, expected one of "
       "`ask`, `hide`, `exit`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = AppConfigPatch::from_args(payload(c.text));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
  // A payload of raw bytes has no keys to look up, so it gets its own message instead of the one
  // for a missing key.
  EXPECT_EQ(AppConfigPatch::from_args(InvokePayload::from_bytes({1, 2})).error(),
            "invalid args `config` for command `set_config`: command set_config expected a value "
            "for key config but the IPC call used a bytes payload");
}

// Unlike a patch, the full configuration writes its ten keys even where a member was left at its
// default. Here upload_telemetry and launch_at_login are not set and still appear as false.
TEST(AppConfigForm, WritesAllTenKeysCompact) {
  AppConfig c;
  c.irm_module_enabled = true;
  c.irm_upload_rate_limit_bytes = 2097152;
  c.biz_server = "https://api.example.com";
  c.fs_server = "https://fs.example.com";
  c.telemetry_dir = "C:\\Users\\me\\Documents\\gridlune\\telemetry";
  c.minimize_to_tray_on_startup = true;
  c.close_behavior = CloseBehavior::Exit;
  c.update_channel = UpdateChannel::Nightly;
  EXPECT_EQ(c.to_json(),
            R"({"uploadTelemetry":false,"irmModuleEnabled":true,"irmUploadRateLimitBytes":2097152,)"
            R"("bizServer":"https://api.example.com","fsServer":"https://fs.example.com",)"
            R"("telemetryDir":"C:\\Users\\me\\Documents\\gridlune\\telemetry",)"
            R"("launchAtLogin":false,"minimizeToTrayOnStartup":true,"closeBehavior":"exit",)"
            R"("updateChannel":"nightly"})");
  // Fixes the defaults of an untouched record: false, zero, empty strings, and the enumeration
  // values ask and stable.
  EXPECT_EQ(AppConfig{}.to_json(),
            R"({"uploadTelemetry":false,"irmModuleEnabled":false,"irmUploadRateLimitBytes":0,)"
            R"("bizServer":"","fsServer":"","telemetryDir":"","launchAtLogin":false,)"
            R"("minimizeToTrayOnStartup":false,"closeBehavior":"ask","updateChannel":"stable"})");
}

// The choice is a smaller set than the close behavior: exit and hide are accepted, ask is not. It
// may come as a plain string or as an object whose one key names the choice and whose value is
// null.
TEST(CloseChoiceForm, HandleCloseChoiceArgument) {
  EXPECT_EQ(close_choice_from_args(payload(R"({"choice":"exit"})")), CloseChoice::Exit);
  EXPECT_EQ(close_choice_from_args(payload(R"({"choice":"hide"})")), CloseChoice::Hide);
  EXPECT_EQ(close_choice_from_args(payload(R"({"choice":{"hide":null}})")), CloseChoice::Hide);
  EXPECT_EQ(close_choice_from_value(Value::string("exit")), CloseChoice::Exit);

  // With the object form the key is checked as a variant name, so {"ask":null} fails like the
  // string does, and a value other than null, such as true, is refused as well. A null choice is a
  // wrong type, while a payload without the key is reported as missing it.
  const FaultCase cases[] = {
      {R"({"choice":"ask"})", "invalid args `choice` for command `handle_close_choice`: unknown "
                              "variant `ask`, expected `exit` or `hide`"},
      {R"({"choice":"Exit"})", "invalid args `choice` for command `handle_close_choice`: unknown "
                               "variant `Exit`, expected `exit` or `hide`"},
      {R"({"choice":{"ask":null}})", "invalid args `choice` for command `handle_close_choice`: "
                                     "unknown variant `ask`, expected `exit` or `hide`"},
      {R"({"choice":null})", "invalid args `choice` for command `handle_close_choice`: invalid "
                             "type: null, expected string or map"},
      {R"({"choice":1})", "invalid args `choice` for command `handle_close_choice`: invalid "
                          "type: integer `1`, expected string or map"},
      {R"({"choice":["exit"]})", "invalid args `choice` for command `handle_close_choice`: "
                                 "invalid type: sequence, expected string or map"},
      {R"({"choice":{"exit":true}})", "invalid args `choice` for command `handle_close_choice`: "
                                      "invalid type: boolean `true`, expected unit"},
      {R"({})", "invalid args `choice` for command `handle_close_choice`: command "
                "handle_close_choice missing required key choice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = close_choice_from_args(payload(c.text));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

} // namespace
} // namespace gridlune::records
