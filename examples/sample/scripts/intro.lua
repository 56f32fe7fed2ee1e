-- The intro sequence: fade in the title, play the chime, load the first level.

local intro = {}

local FADE_SECONDS = 1.5
local TITLE_HOLD_SECONDS = 2.0

function intro.start(game)
  game.screen:clear(0, 0, 0)
  game.ui:showTitle(game.strings["title"])
  game.ui:fadeIn(FADE_SECONDS)
  game.audio:play("sounds/triangle-440hz.pcm", { volume = 0.7 })
end

function intro.update(game, elapsed)
  intro.time = (intro.time or 0) + elapsed
  if intro.time >= FADE_SECONDS + TITLE_HOLD_SECONDS then
    game.ui:fadeOut(FADE_SECONDS)
    game:loadLevel(game.settings.startLevel)
    return "done"
  end
  return "running"
end

function intro.skip(game)
  intro.time = FADE_SECONDS + TITLE_HOLD_SECONDS
end

return intro
