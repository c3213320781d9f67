import { errorText, failureText } from "../../frontend/src/api/errors";

describe("errorText", () => {
  test.each([
    ["No mod 7 found in db", "No mod 7 found in db"],
    [new Error("boom"), "boom"],
    [{ message: 42 }, "42"],
    [{ reason: "x" }, "Failed"],
    [undefined, "Failed"],
    [null, "Failed"],
  ])("%o shows %s", (error, text) => {
    expect(errorText(error, "Failed")).toBe(text);
  });
});

describe("failureText", () => {
  test.each([
    [
      "Mod installed failed",
      "No mod 7 found in db",
      "Mod installed failed\nNo mod 7 found in db",
    ],
    ["Failed", undefined, "Failed"],
    ["Failed", "  ", "Failed"],
    ["Failed", "Failed", "Failed"],
  ])("%s with %o reads %j", (fixed, error, text) => {
    expect(failureText(fixed, error)).toBe(text);
  });
});
