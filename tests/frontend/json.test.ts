import { parseJson, stringifyJson } from "../../frontend/src/api/json";

describe("bridge JSON", () => {
  test.each([
    ["42", 42],
    ["-7", -7],
    ["9007199254740991", 9007199254740991],
    ["9007199254740993", 9007199254740993n],
    ["9223372036854775807", 9223372036854775807n],
    ["-9223372036854775808", -9223372036854775808n],
    ["5.0", 5],
    ["1e3", 1000],
    ['"a\\"b\\u00e9"', 'a"bé'],
    ["null", null],
    ["true", true],
  ])("reads %s", (text, value) => {
    expect(parseJson(text)).toStrictEqual(value);
  });

  test("reads nested records with ids beyond 2^53 exactly", () => {
    const value = parseJson(
      ' {"id": 9223372036854775806, "mods": [{"id": 1}], "name": "x"} ',
    );
    expect(value).toStrictEqual({
      id: 9223372036854775806n,
      mods: [{ id: 1 }],
      name: "x",
    });
  });

  test("keeps a member named __proto__ an ordinary member", () => {
    const value = parseJson('{"__proto__": {"polluted": true}}') as Record<
      string,
      unknown
    >;
    expect(Object.keys(value)).toEqual(["__proto__"]);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  test.each([
    "",
    "{",
    "[1,]",
    '{"a":1,}',
    "01",
    "nul",
    '"unterminated',
    "1 2",
    "{'a':1}",
  ])("refuses %j", (text) => {
    expect(() => parseJson(text)).toThrow(SyntaxError);
  });

  test("writes BigInt ids as their exact digits", () => {
    expect(
      stringifyJson({ id: 9223372036854775807n, ids: [1n, 2], name: 'é"' }),
    ).toBe('{"id":9223372036854775807,"ids":[1,2],"name":"é\\""}');
  });

  test("writes what JSON.stringify writes for plain values", () => {
    const value = {
      a: 1.5,
      b: [true, null, "x"],
      c: undefined,
      d: { e: -0.25 },
    };
    expect(stringifyJson(value)).toBe(JSON.stringify(value));
    expect(stringifyJson({})).toBe("{}");
  });
});
