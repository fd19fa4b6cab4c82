// Options are read from the object's own properties only, once: a value a dependency put on
// Object.prototype (or Array.prototype) must not pass for an option, and a later change to the
// given object must not reach the package.

const hasOwn = (object: object, key: PropertyKey): boolean => Object.prototype.hasOwnProperty.call(object, key);

/** A copy of the own enumerable properties, without a prototype for reads to fall through to. */
export function ownProperties(object: object): Record<string, unknown> {
  const copy: Record<string, unknown> = Object.create(null);
  for (const key of Object.keys(object)) copy[key] = (object as Record<string, unknown>)[key];
  return copy;
}

/** The items of an array as its own properties hold them: a hole reads as undefined. */
export function ownItems(array: readonly unknown[]): unknown[] {
  return Array.from({ length: array.length }, (_, index) => (hasOwn(array, index) ? array[index] : undefined));
}

/**
 * The member `name` of an object: its own, or its class's (a logger's methods), but never one
 * that only Object.prototype has.
 */
export function ownMember(object: object, name: string): unknown {
  for (let holder: object | null = object; holder !== null && holder !== Object.prototype; holder = Object.getPrototypeOf(holder)) {
    if (hasOwn(holder, name)) return (object as Record<string, unknown>)[name];
  }
  return undefined;
}
