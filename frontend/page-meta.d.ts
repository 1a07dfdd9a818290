// What a page tells the layout about its window's frame.
declare module '#app' {
  interface PageMeta {
    // false: no title bar, the whole window is the handle that moves it.
    titlebar?: boolean
    // false: closing the window leaves the routing method as it is (message boxes).
    closeDisablesMethod?: boolean
  }
}

export {}
