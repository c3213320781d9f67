// JSON text for the command bridge. Ids are signed 64-bit integers on the native side, so an
// integer beyond 2^53 is read as a BigInt instead of being rounded, and a BigInt is written back
// as its exact digits.

export type JsonValue =
  | null
  | boolean
  | number
  | bigint
  | string
  | JsonValue[]
  | { [key: string]: JsonValue };

export function parseJson(text: string): JsonValue {
  const reader = new Reader(text);
  reader.skipBlanks();
  const value = reader.value();
  reader.skipBlanks();
  if (!reader.atEnd()) reader.fail("unexpected text after the value");
  return value;
}

class Reader {
  private pos = 0;
  constructor(private readonly text: string) {}

  atEnd(): boolean {
    return this.pos >= this.text.length;
  }

  fail(what: string): never {
    throw new SyntaxError(`invalid JSON at ${this.pos}: ${what}`);
  }

  skipBlanks(): void {
    while (!this.atEnd() && " \t\n\r".includes(this.text[this.pos])) this.pos++;
  }

  value(): JsonValue {
    const c = this.text[this.pos];
    if (c === "{") return this.object();
    if (c === "[") return this.array();
    if (c === '"') return this.string();
    if (c === "-" || (c >= "0" && c <= "9")) return this.number();
    if (this.text.startsWith("true", this.pos)) return this.word("true", true);
    if (this.text.startsWith("false", this.pos))
      return this.word("false", false);
    if (this.text.startsWith("null", this.pos)) return this.word("null", null);
    return this.fail("a value was expected");
  }

  private word<T>(w: string, v: T): T {
    this.pos += w.length;
    return v;
  }

  private object(): { [key: string]: JsonValue } {
    const out: { [key: string]: JsonValue } = {};
    this.pos++;
    this.skipBlanks();
    if (this.text[this.pos] === "}") {
      this.pos++;
      return out;
    }
    for (;;) {
      this.skipBlanks();
      if (this.text[this.pos] !== '"') this.fail("a member name was expected");
      const key = this.string();
      this.skipBlanks();
      if (this.text[this.pos] !== ":") this.fail("':' was expected");
      this.pos++;
      this.skipBlanks();
      // defineProperty keeps a member named "__proto__" an ordinary member.
      Object.defineProperty(out, key, {
        value: this.value(),
        enumerable: true,
        writable: true,
        configurable: true,
      });
      this.skipBlanks();
      const c = this.text[this.pos++];
      if (c === "}") return out;
      if (c !== ",") this.fail("',' or '}' was expected");
    }
  }

  private array(): JsonValue[] {
    const out: JsonValue[] = [];
    this.pos++;
    this.skipBlanks();
    if (this.text[this.pos] === "]") {
      this.pos++;
      return out;
    }
    for (;;) {
      this.skipBlanks();
      out.push(this.value());
      this.skipBlanks();
      const c = this.text[this.pos++];
      if (c === "]") return out;
      if (c !== ",") this.fail("',' or ']' was expected");
    }
  }

  private string(): string {
    const start = this.pos;
    this.pos++;
    for (;;) {
      if (this.atEnd()) this.fail("unterminated string");
      const c = this.text[this.pos];
      if (c === '"') break;
      if (c === "\\") this.pos++;
      else if (c < " ") this.fail("control character in string");
      this.pos++;
    }
    this.pos++;
    return JSON.parse(this.text.slice(start, this.pos)) as string;
  }

  private number(): number | bigint {
    const match = /^-?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?/.exec(
      this.text.slice(this.pos),
    );
    if (!match) return this.fail("malformed number");
    this.pos += match[0].length;
    const isInteger = match[2] === undefined && match[3] === undefined;
    if (isInteger) {
      const n = Number(match[0]);
      return Number.isSafeInteger(n) ? n : BigInt(match[0]);
    }
    return Number(match[0]);
  }
}

export function stringifyJson(value: unknown): string {
  const text = write(value);
  return text === undefined ? "null" : text;
}

function write(value: unknown): string | undefined {
  if (value === null) return "null";
  switch (typeof value) {
    case "boolean":
      return value ? "true" : "false";
    case "number":
      return Number.isFinite(value) ? String(value) : "null";
    case "bigint":
      return value.toString();
    case "string":
      return JSON.stringify(value);
    case "undefined":
    case "function":
    case "symbol":
      return undefined;
  }
  if (Array.isArray(value))
    return `[${value.map((v) => write(v) ?? "null").join(",")}]`;
  const members: string[] = [];
  for (const [key, v] of Object.entries(value as Record<string, unknown>)) {
    const text = write(v);
    if (text !== undefined) members.push(`${JSON.stringify(key)}:${text}`);
  }
  return `{${members.join(",")}}`;
}
