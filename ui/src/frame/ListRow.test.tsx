// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { ListRow } from "./ListRow";

beforeEach(() =>
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: false,
    media: query,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    addListener: () => undefined,
    removeListener: () => undefined,
  })),
);
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function row(name: string, props: Partial<Parameters<typeof ListRow>[0]> = {}) {
  return (
    <ListRow
      name={name}
      checked={false}
      onCheckedChange={() => undefined}
      icon={null}
      title={name}
      bytes={1000}
      ratio={0.5}
      {...props}
    />
  );
}

describe("ListRow", () => {
  test("a click anywhere on the row toggles it; the trailing control does not", () => {
    const toggled = vi.fn();
    render(row("npm cache", { onCheckedChange: toggled, trailing: <button type="button">menu</button> }));
    fireEvent.click(screen.getByText("npm cache"));
    expect(toggled).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText("menu"));
    expect(toggled).toHaveBeenCalledTimes(1);
  });

  test("a row that is not selectable has no checkbox and no highlight, whatever checked says", () => {
    const { container } = render(row("Homebrew", { selectable: false, checked: true }));
    expect(screen.queryByRole("checkbox")).toBeNull();
    expect(container.querySelector("[data-list-row]")?.className).not.toContain("bg-row-selected");
  });

  test("Up and Down move between the checkboxes of one list and stop at the ends", () => {
    render(
      <div data-row-list>
        {row("first")}
        {row("second")}
      </div>,
    );
    const [first, second] = screen.getAllByRole("checkbox");
    first.focus();
    fireEvent.keyDown(first, { key: "ArrowDown" });
    expect(document.activeElement).toBe(second);
    fireEvent.keyDown(second, { key: "ArrowDown" });
    expect(document.activeElement).toBe(second);
    fireEvent.keyDown(second, { key: "ArrowUp" });
    expect(document.activeElement).toBe(first);
    expect(first.getAttribute("aria-label")).toBe("Select first");
  });
});
