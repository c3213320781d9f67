// Lowers the individual transform properties (translate, rotate, scale) for the window's engine,
// Chromium 102, which has none of them: the kit draws a ticked checkbox's mark with `rotate` and
// `translate`, and without them the mark stands upright and out of place.
//
// Each property becomes a custom property of its own (registered in style.css as not inherited)
// and the rule gets a `transform` that composes all three in the order the properties apply. The
// custom properties cascade one by one as the real properties do, so a rule that sets only
// `translate` keeps the `rotate` of another rule on the same element. The result draws the same
// in newer engines, which share the bundle.
import type {
  Angle,
  Declaration,
  DimensionPercentageFor_LengthValue as LengthPercentage,
  NumberOrPercentage,
  TokenOrValue,
  Visitor,
} from "lightningcss";

const loweredProperties = {
  translateX: "--lowered-translate-x",
  translateY: "--lowered-translate-y",
  rotate: "--lowered-rotate",
  scaleX: "--lowered-scale-x",
  scaleY: "--lowered-scale-y",
} as const;

type Tokens = TokenOrValue[];
type Turn = { x: number; y: number; z: number; angle: Angle };

const space: TokenOrValue = {
  type: "token",
  value: { type: "white-space", value: " " },
};
const comma: TokenOrValue = { type: "token", value: { type: "comma" } };
const zero: TokenOrValue = { type: "length", value: { unit: "px", value: 0 } };
const noTurn: TokenOrValue = {
  type: "angle",
  value: { type: "deg", value: 0 },
};
const individual: string[] = ["translate", "rotate", "scale"];

const number = (value: number): TokenOrValue => ({
  type: "token",
  value: { type: "number", value },
});
const percentage = (unitValue: number): TokenOrValue => ({
  type: "token",
  value: { type: "percentage", value: unitValue },
});
// Falls back to the property's value when it is not set, in case the registration is missing.
const variable = (name: string, fallback: TokenOrValue): TokenOrValue => ({
  type: "var",
  value: { name: { ident: name }, fallback: [fallback] },
});
const call = (name: string, args: TokenOrValue[][]): TokenOrValue => ({
  type: "function",
  value: { name, arguments: args.flatMap((a, i) => (i ? [comma, ...a] : a)) },
});

// The value as tokens, or null for a form this lowering leaves alone (calc()).
function lengthPercentage(value: LengthPercentage): Tokens | null {
  if (value.type === "dimension")
    return [{ type: "length", value: value.value }];
  if (value.type === "percentage") return [percentage(value.value)];
  return null;
}

function numberOrPercentage(value: NumberOrPercentage): Tokens {
  return value.type === "number"
    ? [number(value.value)]
    : [percentage(value.value)];
}

const custom = (name: string, value: Tokens): Declaration => ({
  property: "custom",
  value: { name, value },
});

// translate(x, y) rotate(a) scale(x, y), the order in which the individual properties apply.
const composed: Declaration = {
  property: "unparsed",
  value: {
    propertyId: { property: "transform" },
    value: [
      call("translate", [
        [variable(loweredProperties.translateX, zero)],
        [variable(loweredProperties.translateY, zero)],
      ]),
      space,
      call("rotate", [[variable(loweredProperties.rotate, noTurn)]]),
      space,
      call("scale", [
        [variable(loweredProperties.scaleX, number(1))],
        [variable(loweredProperties.scaleY, number(1))],
      ]),
    ],
  },
};

const lowered = (...declarations: Declaration[]) => [...declarations, composed];

// A var() as lightningcss reads it does not go back in as it came (its empty `from` and
// `fallback` are refused), so it is written anew.
function rewritten(token: TokenOrValue): TokenOrValue {
  if (token.type !== "var") return token;
  const { name, fallback } = token.value;
  return {
    type: "var",
    value: {
      name: { ident: name.ident },
      ...(fallback ? { fallback: fallback.map(rewritten) } : {}),
    },
  };
}

// A value written with var(): its blank-separated parts, as the x and the y of the property.
function parts(tokens: Tokens): Tokens[] {
  const found: Tokens[] = [[]];
  for (const token of tokens.map(rewritten)) {
    if (token.type === "token" && token.value.type === "white-space")
      found.push([]);
    else found[found.length - 1].push(token);
  }
  return found.filter((p) => p.length > 0);
}

// translate, rotate or scale written with var(), or another property, which stays as it is.
function lowerUnparsed(
  name: string,
  tokens: Tokens,
): Declaration[] | undefined {
  if (!individual.includes(name)) return undefined;
  const [x, y] = parts(tokens);
  if (!x) return undefined;
  if (name === "translate")
    return lowered(
      custom(loweredProperties.translateX, x),
      custom(loweredProperties.translateY, y ?? [zero]),
    );
  if (name === "scale")
    return lowered(
      custom(loweredProperties.scaleX, x),
      custom(loweredProperties.scaleY, y ?? x),
    );
  if (name === "rotate" && !y)
    return lowered(custom(loweredProperties.rotate, x));
  return undefined;
}

function lowerDeclaration(
  declaration: Declaration,
): Declaration[] | Declaration | undefined {
  switch (declaration.property) {
    case "translate": {
      const value = declaration.value;
      if (value === "none") return lowerUnparsed("translate", [zero]);
      const x = lengthPercentage(value.x);
      const y = lengthPercentage(value.y);
      const flat = value.z.type === "value" && value.z.value.value === 0;
      if (!x || !y || !flat) return undefined;
      return lowered(
        custom(loweredProperties.translateX, x),
        custom(loweredProperties.translateY, y),
      );
    }
    case "rotate": {
      const value = declaration.value;
      if (value === "none") return lowerUnparsed("rotate", [noTurn]);
      // Typed as { xyz: ... }, handed over as the fields themselves.
      const turn: Turn = "xyz" in value ? value.xyz : (value as Turn);
      // Only turns in the page's plane; a turn about another axis is left as it is.
      if (turn.x !== 0 || turn.y !== 0 || turn.z <= 0) return undefined;
      return lowerUnparsed("rotate", [{ type: "angle", value: turn.angle }]);
    }
    case "scale": {
      const value = declaration.value;
      if (value === "none") return lowerUnparsed("scale", [number(1)]);
      const flat = value.z.type === "number" && value.z.value === 1;
      if (!flat) return undefined;
      return lowered(
        custom(loweredProperties.scaleX, numberOrPercentage(value.x)),
        custom(loweredProperties.scaleY, numberOrPercentage(value.y)),
      );
    }
    case "unparsed":
      return lowerUnparsed(
        declaration.value.propertyId.property,
        declaration.value.value,
      );
    // A transition of one of them is a transition of the composed transform.
    case "transition": {
      let changed = false;
      const value = declaration.value.map((t) => {
        if (!individual.includes(t.property.property)) return t;
        changed = true;
        return { ...t, property: { property: "transform" as const } };
      });
      return changed ? { ...declaration, value } : undefined;
    }
    default:
      return undefined;
  }
}

export const transformLowering: Visitor<never> = {
  Declaration: lowerDeclaration,
};
